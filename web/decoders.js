import { GLTFExtensionsPlugin } from '3d-tiles-renderer/plugins';
import { MeshoptDecoder } from 'three/addons/libs/meshopt_decoder.module.js';

// Tiles written with octtiles --compress pack their buffers with meshopt;
// the decoder that ships with three.js unpacks them in WebAssembly. Plain
// tiles load through the same loader untouched.
export function addDecoders(tiles) {
  // autoDispose would dispose the Draco and KTX2 loaders, which we never
  // give it.
  tiles.registerPlugin(new GLTFExtensionsPlugin({ meshoptDecoder: MeshoptDecoder, autoDispose: false }));
}
