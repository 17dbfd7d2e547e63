// Lists the resources of WGSL files as wgsl_reflect sees them:
// node reflect.mjs <node_modules folder> <file.wgsl>...; one line per variable and struct member:
//   <file>: VAR <group> <binding> <name>
//   <file>: MEMBER <variable> <member> <offset>
// Exit code 0, or 2 when the reflection could not run.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, ...files] = process.argv.slice(2);
if (!modules || files.length === 0) {
  console.log('usage: node reflect.mjs <node_modules folder> <file.wgsl>...');
  process.exit(2);
}
let WgslReflect;
try {
  ({ WgslReflect } = await import(pathToFileURL(join(modules, 'wgsl_reflect/wgsl_reflect.module.js')).href));
} catch (e) {
  console.log(`wgsl-reflect: cannot start: ${e.message}`);
  process.exit(2);
}
for (const file of files) {
  let reflect;
  try {
    reflect = new WgslReflect(readFileSync(file, 'utf8'));
  } catch (e) {
    console.log(`${file}: FAIL ${String(e.message ?? e).split('\n')[0]}`);
    continue;
  }
  for (const group of reflect.getBindGroups()) {
    for (const v of group ?? []) {
      if (!v) continue;
      console.log(`${file}: VAR ${v.group} ${v.binding} ${v.name}`);
      let type = v.type;
      if (type && type.format && type.name === 'array') type = type.format;
      for (const m of type?.members ?? []) console.log(`${file}: MEMBER ${v.name} ${m.name} ${m.offset}`);
    }
  }
}
process.exit(0);
