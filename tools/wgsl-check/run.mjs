// Runs a WGSL compute module on the CPU with wgsl_reflect's interpreter:
//   node run.mjs <node_modules folder> <file.wgsl> <count>
// The module's entry `main` writes the array<f32> at group 0 binding 0; one dispatch of one
// workgroup runs, and the first <count> values print as "OUT v0 v1 ...". Exit code 0 on success,
// 1 when the run failed, 2 when it could not start.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, file, countText] = process.argv.slice(2);
const count = Number.parseInt(countText ?? '', 10);
if (!modules || !file || !(count > 0)) {
  console.log('usage: node run.mjs <node_modules folder> <file.wgsl> <count>');
  process.exit(2);
}
let WgslExec;
let WgslParser;
try {
  ({ WgslExec, WgslParser } = await import(pathToFileURL(join(modules, 'wgsl_reflect/wgsl_reflect.module.js')).href));
} catch (e) {
  console.log(`wgsl-run: cannot start: ${e.message}`);
  process.exit(2);
}
try {
  const out = new Float32Array(count);
  new WgslExec(new WgslParser().parse(readFileSync(file, 'utf8'))).dispatchWorkgroups('main', 1, { 0: { 0: out } });
  console.log(`OUT ${Array.from(out).join(' ')}`);
} catch (e) {
  console.log(`FAIL ${String(e.message ?? e)}`);
  process.exit(1);
}
