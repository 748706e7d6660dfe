// Decodes every TOON text of a corpus with the reference decoder given as the
// second argument and compares the value with the JSON it was encoded from.
// Corpus: a JSON array of {"json": <text>, "toon": <text>}. Prints each
// mismatch; exits 1 when there is one, 2 when the corpus or decoder cannot load.
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';

const [corpusPath, decoderPath] = process.argv.slice(2);
let decode;
let corpus;
try {
  ({ decode } = await import(pathToFileURL(decoderPath).href));
  corpus = JSON.parse(fs.readFileSync(corpusPath, 'utf8'));
} catch (e) {
  console.error(`cannot load: ${e.message}`);
  process.exit(2);
}
let bad = 0;
for (const { json, toon } of corpus) {
  const want = JSON.stringify(JSON.parse(json));
  let got;
  try {
    got = JSON.stringify(decode(toon, { strict: true }));
  } catch (e) {
    got = `error: ${e.message}`;
  }
  if (got !== want) {
    bad += 1;
    if (bad <= 10) console.log(`--- ${json}\n${toon}\n--> ${got}`);
  }
}
console.log(`${corpus.length} texts, ${bad} mismatches`);
process.exit(bad ? 1 : 0);
