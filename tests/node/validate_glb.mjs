// Runs the Khronos glTF validator on every .glb of the directories named on
// the command line. Prints each file's messages; the status is 1 when any
// file has an error, a warning or an info, 0 when all are clean. The validator
// cannot decode EXT_meshopt_compression: for files that use it, its notes that
// say so (the extension unknown, the compressed buffer seemingly unused) are
// expected and not counted.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import validator from 'gltf-validator';

let faults = 0, files = 0;
for (const dir of process.argv.slice(2)) {
  for (const name of readdirSync(dir).filter((n) => n.endsWith('.glb')).sort()) {
    const path = join(dir, name);
    const report = await validator.validateBytes(new Uint8Array(readFileSync(path)), {
      uri: name,
      maxIssues: 20,
    });
    const compressed = (report.info?.extensionsUsed ?? []).includes('EXT_meshopt_compression');
    const excused = (m) => compressed && m.severity === 2 &&
      (m.code === 'UNSUPPORTED_EXTENSION' || (m.code === 'UNUSED_OBJECT' && m.pointer === '/buffers/0'));
    const found = report.issues.messages.filter((m) => !excused(m));
    ++files;
    if (found.length > 0 || report.issues.truncated) {
      ++faults;
      console.log(`${path}: ${report.issues.numErrors} errors, ${report.issues.numWarnings} warnings, ${report.issues.numInfos} infos`);
      for (const m of found) console.log(`  ${m.code} ${m.pointer ?? ''} ${m.message}`);
    }
  }
}
console.log(`${files} files, ${faults} with findings`);
process.exit(faults === 0 && files > 0 ? 0 : 1);
