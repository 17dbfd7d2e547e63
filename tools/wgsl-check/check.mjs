// Validates WGSL files: node check.mjs <node_modules folder> <file.wgsl>...
// Each file is compiled by the WebGPU implementation of the "webgpu" package on its null
// back end (no GPU), then parsed by wgsl_reflect; one line per file:
//   <file>: PASS
//   <file>: FAIL <line>:<column>: <first error message>
// Exit code 0 when every file passed, 1 when one failed, 2 when the check could not run.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, ...files] = process.argv.slice(2);
if (!modules || files.length === 0) {
  console.log('usage: node check.mjs <node_modules folder> <file.wgsl>...');
  process.exit(2);
}

const load = (path) => import(pathToFileURL(join(modules, path)).href);
// The GPU object must outlive the device: its collection destroys the instance under it.
let gpu;
let device;
let WgslReflect;
try {
  const { create, globals } = await load('webgpu/index.js');
  ({ WgslReflect } = await load('wgsl_reflect/wgsl_reflect.module.js'));
  Object.assign(globalThis, globals);
  gpu = create(['backend=null']);
  const adapter = await gpu.requestAdapter();
  device = await adapter.requestDevice();
} catch (e) {
  console.log(`wgsl-check: cannot start: ${e.message}`);
  process.exit(2);
}

const oneLine = (text) => text.split('\n').map((s) => s.trim()).filter((s) => s).join(' ');
let failed = false;
for (const file of files) {
  let verdict = 'PASS';
  const code = readFileSync(file, 'utf8');
  // The error scope keeps the implementation's own report of the failure off standard error.
  device.pushErrorScope('validation');
  const module = device.createShaderModule({ code });
  const info = await module.getCompilationInfo();
  await device.popErrorScope();
  const error = info.messages.find((m) => m.type === 'error');
  if (error) {
    verdict = `FAIL ${error.lineNum}:${error.linePos}: ${oneLine(error.message)}`;
  } else {
    try {
      new WgslReflect(code);
    } catch (e) {
      verdict = `FAIL 0:0: wgsl_reflect: ${oneLine(String(e.message ?? e))}`;
    }
  }
  failed = failed || verdict !== 'PASS';
  console.log(`${file}: ${verdict}`);
}
device.destroy();
process.exit(failed ? 1 : 0);
