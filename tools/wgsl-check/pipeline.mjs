// Builds a render pipeline from a vertex and a fragment module on the WebGPU
// implementation's null back end: node pipeline.mjs <node_modules folder> <vertex.wgsl> <fragment.wgsl>.
// Vertex attributes and colour targets follow the entries' reflected interface; the bind
// group layouts are derived ("auto"). Prints "PIPELINE PASS" or "PIPELINE FAIL <message>".
// Exit code 0 on a pass, 1 on a failure, 2 when the check could not run.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, vertexFile, fragmentFile] = process.argv.slice(2);
if (!modules || !vertexFile || !fragmentFile) {
  console.log('usage: node pipeline.mjs <node_modules folder> <vertex.wgsl> <fragment.wgsl>');
  process.exit(2);
}
const load = (path) => import(pathToFileURL(join(modules, path)).href);
let gpu;
let device;
let WgslReflect;
try {
  const { create, globals } = await load('webgpu/index.js');
  ({ WgslReflect } = await load('wgsl_reflect/wgsl_reflect.module.js'));
  Object.assign(globalThis, globals);
  gpu = create(['backend=null']);
  device = await (await gpu.requestAdapter()).requestDevice();
} catch (e) {
  console.log(`wgsl-pipeline: cannot start: ${e.message}`);
  process.exit(2);
}

const formats = {
  f32: 'float32', vec2f: 'float32x2', vec3f: 'float32x3', vec4f: 'float32x4',
  u32: 'uint32', vec2u: 'uint32x2', vec3u: 'uint32x3', vec4u: 'uint32x4',
  i32: 'sint32', vec2i: 'sint32x2', vec3i: 'sint32x3', vec4i: 'sint32x4',
};
const typeText = (t) => {
  if (!t) return '';
  const f = t.format?.name;
  const short = { f32: 'f', u32: 'u', i32: 'i' };
  return f && t.name.startsWith('vec') ? `${t.name}${short[f] ?? f}` : t.name;
};
const flatten = (list) => list.flatMap((io) => (io.type?.members ? io.type.members.map((m) => ({ ...m, location: m.location ?? m.attributes?.find((a) => a.name === 'location')?.value })) : [io]));
const oneLine = (text) => text.split('\n').map((s) => s.trim()).filter((s) => s).join(' ');

const vertexCode = readFileSync(vertexFile, 'utf8');
const fragmentCode = readFileSync(fragmentFile, 'utf8');
const vertexEntry = new WgslReflect(vertexCode).entry.vertex[0];
const fragmentEntry = new WgslReflect(fragmentCode).entry.fragment[0];
const attributes = flatten(vertexEntry.inputs)
  .filter((i) => i.locationType === 'location' || (i.location !== undefined && i.locationType !== 'builtin'))
  .map((i) => ({ shaderLocation: Number(i.location), offset: 0, format: formats[typeText(i.type)] ?? 'float32x4' }));
const targets = [];
for (const o of flatten(fragmentEntry.outputs))
  if (o.locationType === 'location') targets[Number(o.location)] = { format: 'rgba8unorm' };
for (let i = 0; i < targets.length; ++i) targets[i] = targets[i] ?? null;

device.pushErrorScope('validation');
device.createRenderPipeline({
  layout: 'auto',
  vertex: {
    module: device.createShaderModule({ code: vertexCode }),
    entryPoint: vertexEntry.name,
    buffers: attributes.map((a) => ({ arrayStride: 16, attributes: [a] })),
  },
  fragment: { module: device.createShaderModule({ code: fragmentCode }), entryPoint: fragmentEntry.name, targets },
  depthStencil: { format: 'depth32float', depthWriteEnabled: true, depthCompare: 'always' },
  primitive: { topology: 'triangle-list' },
});
const error = await device.popErrorScope();
console.log(error ? `PIPELINE FAIL ${oneLine(error.message)}` : 'PIPELINE PASS');
device.destroy();
process.exit(error ? 1 : 0);
