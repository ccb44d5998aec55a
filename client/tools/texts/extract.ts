// Finds every text the client passes to `t`, `plural` and `msg`. A key must be a string literal:
// a key built at run time (template, concatenation) cannot be in a catalogue, so it is an error.

import { readdirSync, readFileSync } from "node:fs";
import { join, posix, relative } from "node:path";
import ts from "typescript";

export interface Source {
  /** Path relative to the client folder, with "/" separators. */
  readonly path: string;
  readonly text: string;
}

export interface Extracted {
  /** Each key with the places ("file:line") that use it; a plural key is "singular|plural". */
  readonly keys: Map<string, string[]>;
  readonly plurals: Set<string>;
  readonly errors: string[];
}

/** The folders whose texts reach the user; tests and test doubles are left out. */
export const sourceFolders = ["ui", "app", "account", "messaging", "files", "platform"];

export function readSources(client: string): Source[] {
  const sources: Source[] = [];
  const walk = (folder: string): void => {
    let entries;
    try {
      entries = readdirSync(folder, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const full = join(folder, entry.name);
      if (entry.isDirectory()) {
        if (!["testing", "bench", "node_modules", "__screenshots__"].includes(entry.name)) walk(full);
      } else if (/\.tsx?$/.test(entry.name) && !/\.(test|d)\.tsx?$/.test(entry.name)) {
        sources.push({ path: relative(client, full).split("\\").join("/"), text: readFileSync(full, "utf8") });
      }
    }
  };
  for (const folder of sourceFolders) walk(join(client, folder));
  return sources.sort((a, b) => (a.path < b.path ? -1 : 1));
}

type Marker = "t" | "plural" | "msg";

const markerModules: Record<string, Marker[]> = { "ui/i18n": ["t", "plural"], "platform/text": ["msg"] };

export function extractTexts(sources: readonly Source[]): Extracted {
  const found: Extracted = { keys: new Map(), plurals: new Set(), errors: [] };
  for (const source of sources) extractFrom(source, found);
  return found;
}

function extractFrom(source: Source, found: Extracted): void {
  const kind = source.path.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(source.path, source.text, ts.ScriptTarget.Latest, true, kind);
  const markers = importedMarkers(file, source.path);
  if (markers.size === 0 && kind !== ts.ScriptKind.TSX) return;

  const where = (node: ts.Node): string => `${source.path}:${file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1}`;
  const use = (key: string, node: ts.Node): void => {
    const places = found.keys.get(key) ?? [];
    places.push(where(node));
    found.keys.set(key, places);
  };
  const fail = (node: ts.Node, problem: string): void => {
    found.errors.push(`${where(node)}: ${problem}`);
  };

  const visit = (node: ts.Node): void => {
    const shown = visibleLiteral(node);
    if (shown !== undefined) fail(node, `visible text not passed to t(): ${JSON.stringify(shown)}`);
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)) {
      const marker = markers.get(node.expression.text);
      const args = node.arguments;
      if (marker === "plural") {
        const singular = args[1] && literal(args[1]);
        const pluralText = args[2] && literal(args[2]);
        if (singular === undefined || pluralText === undefined) {
          fail(node, "plural() takes the singular and the plural as string literals");
        } else if (singular.includes("|") || pluralText.includes("|")) {
          fail(node, 'a plural text cannot contain "|"');
        } else {
          use(`${singular}|${pluralText}`, node);
          found.plurals.add(`${singular}|${pluralText}`);
        }
      } else if (marker && args[0]) {
        for (const text of texts(args[0], marker)) {
          if (typeof text === "string") use(text, node);
          else fail(text, `${marker}() takes a string literal, not ${describe(text)}`);
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
}

// Attributes whose value a person reads or hears (the components' label, hint and title props too).
const visibleAttributes = new Set(["aria-label", "aria-description", "aria-placeholder", "title", "placeholder", "alt", "label", "hint"]);

/** Markup text, or a literal for a visible attribute, that has letters in it. */
function visibleLiteral(node: ts.Node): string | undefined {
  let text: string | undefined;
  if (ts.isJsxText(node)) text = node.text.trim();
  else if (ts.isJsxAttribute(node) && node.initializer && ts.isStringLiteral(node.initializer) && visibleAttributes.has(node.name.getText())) {
    text = node.initializer.text;
  }
  return text !== undefined && /\p{L}/u.test(text) ? text : undefined;
}

/** Local names bound to the markers by this file's imports. */
function importedMarkers(file: ts.SourceFile, path: string): Map<string, Marker> {
  const markers = new Map<string, Marker>();
  for (const statement of file.statements) {
    if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) continue;
    const wanted = markerModules[moduleOf(path, statement.moduleSpecifier.text)];
    const bindings = statement.importClause?.namedBindings;
    if (!wanted || !bindings || !ts.isNamedImports(bindings)) continue;
    for (const element of bindings.elements) {
      const name = (element.propertyName ?? element.name).text as Marker;
      if (wanted.includes(name)) markers.set(element.name.text, name);
    }
  }
  return markers;
}

/** The imported module as a client-relative path without extension or trailing "/index". */
function moduleOf(importer: string, specifier: string): string {
  if (!specifier.startsWith(".")) return specifier;
  return posix
    .join(posix.dirname(importer), specifier)
    .replace(/\.tsx?$/, "")
    .replace(/\/index$/, "");
}

function literal(node: ts.Expression): string | undefined {
  return ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) ? node.text : undefined;
}

/**
 * The keys an argument can take: a literal, or each literal branch of a choice. A value computed
 * elsewhere (a variable, a member, a call) is a text marked where it is made, so it gives none;
 * `msg` marks texts, so it takes literals only.
 */
function texts(node: ts.Expression, marker: Marker): (string | ts.Expression)[] {
  const text = literal(node);
  if (text !== undefined) return [text];
  if (ts.isParenthesizedExpression(node)) return texts(node.expression, marker);
  if (ts.isConditionalExpression(node)) return [...texts(node.whenTrue, marker), ...texts(node.whenFalse, marker)];
  if (ts.isBinaryExpression(node) && isFallback(node.operatorToken.kind)) {
    return [...texts(node.left, marker), ...texts(node.right, marker)];
  }
  if (
    marker === "t" &&
    (ts.isIdentifier(node) || ts.isPropertyAccessExpression(node) || ts.isElementAccessExpression(node) || ts.isCallExpression(node))
  ) {
    return [];
  }
  return [node];
}

function isFallback(kind: ts.SyntaxKind): boolean {
  return kind === ts.SyntaxKind.QuestionQuestionToken || kind === ts.SyntaxKind.BarBarToken;
}

function describe(node: ts.Expression): string {
  if (ts.isTemplateExpression(node)) return "a template literal (put the values in placeholders)";
  if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken) {
    return "a concatenation (put the values in placeholders)";
  }
  return `an expression (${node.getText()})`;
}
