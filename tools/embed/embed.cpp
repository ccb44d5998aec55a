// Build tool: compresses a built web client into a C++ table for the host executable.
//
//   nalvek_embed --domain <domain> --out <file.cpp> [--summary <file.json>] --mount <prefix>=<dir>...
//
// Every file under each <dir> is stored under <prefix> + its relative path. HTML pages get the
// content security policy (with the hashes of their inline scripts) written in as a meta tag
// before they are compressed.
#include "assets/csp.h"

#include <brotli/encode.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <QTextStream>

#include <cstdio>

namespace {

struct Options {
  QString domain;
  QString out;
  QString summary;
  QList<QPair<QString, QString>> mounts;  // prefix, directory
};

QString mimeTypeFor(const QString& path) {
  static const QMap<QString, QString> kTypes{
      {"html", "text/html"},        {"js", "text/javascript"},       {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},    {"map", "application/json"},
      {"wasm", "application/wasm"}, {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},            {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},          {"webp", "image/webp"},
      {"gif", "image/gif"},         {"woff2", "font/woff2"},         {"woff", "font/woff"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},             {"txt", "text/plain"},
      {"mp3", "audio/mpeg"},        {"ogg", "audio/ogg"},            {"wav", "audio/wav"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},
  };
  return kTypes.value(QFileInfo(path).suffix().toLower(), QStringLiteral("application/octet-stream"));
}

QByteArray brotli(const QByteArray& raw) {
  size_t size = BrotliEncoderMaxCompressedSize(static_cast<size_t>(raw.size()));
  QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             static_cast<size_t>(raw.size()), reinterpret_cast<const uint8_t*>(raw.constData()),
                             &size, reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.truncate(static_cast<qsizetype>(size));
  return out;
}

QString cppString(const QString& text) {
  QString escaped = text;
  escaped.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
  return u'"' + escaped + u'"';
}

bool parse(const QStringList& args, Options& options) {
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    const QString& flag = args[i];
    const QString& value = args[i + 1];
    if (flag == QLatin1String("--domain")) {
      options.domain = value;
    } else if (flag == QLatin1String("--out")) {
      options.out = value;
    } else if (flag == QLatin1String("--summary")) {
      options.summary = value;
    } else if (flag == QLatin1String("--mount") && value.contains(u'=')) {
      options.mounts.append({value.section(u'=', 0, 0), value.section(u'=', 1)});
    } else {
      return false;
    }
  }
  return args.size() % 2 == 1 && !options.out.isEmpty() && !options.mounts.isEmpty();
}

struct Entry {
  QString path;
  QString mimeType;
  QByteArray compressed;
  qsizetype rawSize;
  QString policy;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options options;
  if (!parse(app.arguments(), options)) {
    std::fprintf(stderr, "usage: nalvek_embed --domain D --out F.cpp [--summary F.json] --mount /prefix/=dir...\n");
    return 2;
  }

  QMap<QString, Entry> entries;  // sorted by path, as the lookup expects
  QSet<QString> hashes;
  qsizetype rawTotal = 0;
  for (const auto& [prefix, dir] : options.mounts) {
    if (!QDir(dir).exists()) {
      std::fprintf(stderr, "nalvek_embed: %s does not exist; nothing embedded from it\n", qPrintable(dir));
      continue;
    }
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      QFile input(file);
      if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "nalvek_embed: cannot read %s\n", qPrintable(file));
        return 1;
      }
      QByteArray raw = input.readAll();
      const QString path = prefix + QDir(dir).relativeFilePath(file);
      const QString mimeType = mimeTypeFor(path);
      QString policy;
      if (mimeType == QLatin1String("text/html")) {
        QStringList pageHashes;
        for (const QByteArray& script : nalvek::assets::inlineScripts(raw)) {
          pageHashes.append(nalvek::assets::scriptHashSource(script));
        }
        hashes.unite(QSet<QString>(pageHashes.begin(), pageHashes.end()));
        policy = nalvek::assets::contentSecurityPolicy(options.domain, pageHashes);
        raw = nalvek::assets::withPolicyMeta(raw, policy);
      }
      rawTotal += raw.size();
      const QByteArray compressed = brotli(raw);
      if (compressed.isEmpty() && !raw.isEmpty()) {
        std::fprintf(stderr, "nalvek_embed: cannot compress %s\n", qPrintable(file));
        return 1;
      }
      entries.insert(path, {path, mimeType, compressed, raw.size(), policy});
    }
  }

  QSaveFile out(options.out);
  if (!out.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "nalvek_embed: cannot write %s\n", qPrintable(options.out));
    return 1;
  }
  QTextStream cpp(&out);
  cpp << "// Generated by tools/embed; do not edit.\n#include \"assets/embedded_files.h\"\n\n"
         "#include <algorithm>\n\nnamespace nalvek::assets {\nnamespace {\n";
  qsizetype compressedTotal = 0;
  int index = 0;
  for (const Entry& entry : entries) {
    cpp << "const unsigned char file" << index++ << "[] = {";
    for (qsizetype i = 0; i < entry.compressed.size(); ++i) {
      if (i % 24 == 0) cpp << "\n";
      cpp << static_cast<unsigned>(static_cast<unsigned char>(entry.compressed[i])) << ',';
    }
    cpp << "0};\n";
    compressedTotal += entry.compressed.size();
  }
  cpp << "const EmbeddedFile kFiles[] = {\n";
  index = 0;
  for (const Entry& entry : entries) {
    cpp << "  {" << cppString(entry.path) << ", " << cppString(entry.mimeType) << ", file" << index++ << ", "
        << entry.compressed.size() << ", " << entry.rawSize << ", " << cppString(entry.policy) << "},\n";
  }
  if (entries.isEmpty()) cpp << "  {\"\", \"\", nullptr, 0, 0, \"\"},\n";
  cpp << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedFile> embeddedFiles() { return {kFiles, " << entries.size() << "}; }\n\n"
      << "const EmbeddedFile* findEmbeddedFile(std::string_view path) {\n"
      << "  const auto files = embeddedFiles();\n"
      << "  const auto found = std::lower_bound(files.begin(), files.end(), path,\n"
      << "      [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });\n"
      << "  return found != files.end() && found->path == path ? &*found : nullptr;\n}\n\n"
      << "}  // namespace nalvek::assets\n";
  cpp.flush();
  if (!out.commit()) {
    std::fprintf(stderr, "nalvek_embed: cannot write %s\n", qPrintable(options.out));
    return 1;
  }

  if (!options.summary.isEmpty()) {
    QSaveFile summary(options.summary);
    const QJsonObject figures{{"files", static_cast<int>(entries.size())},
                              {"rawBytes", static_cast<double>(rawTotal)},
                              {"compressedBytes", static_cast<double>(compressedTotal)},
                              {"inlineScriptHashes", static_cast<int>(hashes.size())}};
    if (!summary.open(QIODevice::WriteOnly) || summary.write(QJsonDocument(figures).toJson()) < 0 || !summary.commit()) {
      std::fprintf(stderr, "nalvek_embed: cannot write %s\n", qPrintable(options.summary));
      return 1;
    }
  }
  return 0;
}
