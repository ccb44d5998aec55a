// A QR code drawn as SVG modules: error correction level M, a quiet border of two modules, black
// on white whatever the theme, so that any camera reads it.
import { useMemo } from "preact/hooks";
import encodeQR from "qr";

export const qrPixels = 200;

/** The dark modules as one path of unit squares. */
function modulePath(rows: boolean[][]): string {
  let path = "";
  rows.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) path += `M${x} ${y}h1v1h-1z`;
    }),
  );
  return path;
}

export function QrCode(props: { text: string; label: string; pixels?: number }) {
  const rows = useMemo(() => encodeQR(props.text, "raw", { ecc: "medium", border: 2 }), [props.text]);
  const size = rows.length;
  return (
    <svg
      class="qr-code"
      role="img"
      aria-label={props.label}
      viewBox={`0 0 ${size} ${size}`}
      width={props.pixels ?? qrPixels}
      height={props.pixels ?? qrPixels}
      shape-rendering="crispEdges"
    >
      <rect width={size} height={size} fill="#fff" />
      <path d={modulePath(rows)} fill="#000" />
    </svg>
  );
}
