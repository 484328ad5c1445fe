// Calls a Reader operation by its backend name through the generated client,
// also for operations the client does not list yet (they then reject with the
// backend's own error instead of failing in the page).
import { Reader, call } from "./bridge/client.generated.js";

const lowerCamel = (name) => name[0].toLowerCase() + name.slice(1);

export function reader(name, ...args) {
  const method = Reader[lowerCamel(name)];
  return typeof method === "function" ? method(...args) : call(`Reader.${name}`, ...args);
}

// Whether the backend binds the operation (the generated client lists it).
export function bound(name) {
  return typeof Reader[lowerCamel(name)] === "function";
}
