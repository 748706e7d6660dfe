// The Yjs side of the encoding tests. Modes:
//   apply <yjs.mjs> <list> <out>      apply the update files named in <list> (one path a line)
//                                     to a fresh document; write the text of "content" to <out>
//                                     and the document's whole state to <out>.bin
//   generate <yjs.mjs> <seed> <dir>   three replicas edit "content" concurrently with seeded
//                                     random edits and partial syncs; every update they emit is
//                                     written to <dir>/u<N>.bin, the converged text to <dir>/text
import { readFileSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [mode, yjsPath, a, b] = process.argv.slice(2);
const Y = await import(pathToFileURL(yjsPath).href);

if (mode === 'apply') {
  const doc = new Y.Doc();
  for (const file of readFileSync(a, 'utf8').split('\n').filter(Boolean)) {
    Y.applyUpdate(doc, new Uint8Array(readFileSync(file)));
  }
  writeFileSync(b, doc.getText('content').toString());
  writeFileSync(b + '.bin', Y.encodeStateAsUpdate(doc));
} else if (mode === 'generate') {
  let seed = Number(a) >>> 0;
  const rand = () => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return seed / 4294967296;
  };
  const pieces = ['a', 'xyz', '😀', '日本語', 'é', '\n', '👍🏽', 'ß'];
  const docs = [1, 2, 3].map((id) => {
    const d = new Y.Doc();
    d.clientID = 1000 + id;
    return d;
  });
  let n = 0;
  for (const d of docs) {
    d.on('update', (u, origin) => {
      if (origin !== 'sync') writeFileSync(`${b}/u${String(n++).padStart(4, '0')}.bin`, u);
    });
  }
  for (let round = 0; round < 60; round++) {
    const d = docs[Math.floor(rand() * docs.length)];
    const t = d.getText('content');
    const len = t.length;
    if (len > 0 && rand() < 0.35) {
      const at = Math.floor(rand() * len);
      t.delete(at, Math.min(len - at, 1 + Math.floor(rand() * 4)));
    } else {
      t.insert(Math.floor(rand() * (len + 1)), pieces[Math.floor(rand() * pieces.length)]);
    }
    if (rand() < 0.3) {
      const x = docs[Math.floor(rand() * docs.length)];
      const y = docs[Math.floor(rand() * docs.length)];
      if (x !== y) Y.applyUpdate(y, Y.encodeStateAsUpdate(x, Y.encodeStateVector(y)), 'sync');
    }
  }
  for (const x of docs) for (const y of docs) if (x !== y) Y.applyUpdate(y, Y.encodeStateAsUpdate(x), 'sync');
  const text = docs[0].getText('content').toString();
  for (const d of docs) if (d.getText('content').toString() !== text) throw new Error('yjs replicas diverged');
  writeFileSync(`${b}/text`, text);
} else {
  throw new Error(`unknown mode ${mode}`);
}
