// What the checker cannot know of the page's build and of its workers.
declare module "*.css";
// Defined inside a worker only: the worker modules test for it before use.
declare const WorkerGlobalScope: { new (): unknown; prototype: unknown } | undefined;
// The program's version, from CMakeLists.txt at build time.
declare const __NOLU_VERSION__: string;
declare module "*.svg?url" {
  const url: string;
  export default url;
}
