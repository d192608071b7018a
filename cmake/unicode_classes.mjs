// Writes the Unicode general categories the shell asks about as sorted,
// inclusive code point ranges, from the Unicode tables of the Node.js that
// builds it: for systems whose C++ toolchain brings no ICU.
// Usage: node unicode_classes.mjs <output.inc>
import { writeFileSync } from 'node:fs';

function ranges(pattern) {
  const out = [];
  let start = -1;
  for (let c = 0; c <= 0x110000; c++) {
    const inside = c < 0x110000 && !(c >= 0xd800 && c <= 0xdfff) && pattern.test(String.fromCodePoint(c));
    if (inside && start < 0) start = c;
    if (!inside && start >= 0) {
      out.push(`{0x${start.toString(16)}, 0x${(c - 1).toString(16)}}`);
      start = -1;
    }
  }
  return out.join(',\n    ');
}

const text = `// Generated from Node.js ${process.version} (Unicode ${process.versions.unicode}); do not edit.
inline constexpr CodePointRange kCombiningMarks[] = {
    ${ranges(/^\p{M}$/u)}};
inline constexpr CodePointRange kWordCharacters[] = {
    ${ranges(/^[\p{L}\p{M}\p{Nd}\p{Pc}]$/u)}};
inline constexpr CodePointRange kNotPrintable[] = {
    ${ranges(/^[\p{C}\p{Z}]$/u)}};
`;
writeFileSync(process.argv[2], text);
