// Injected at document start into the top frame of every page the window loads. Gives the page
// `window.ravlo`: calls to the shell as fetch POSTs with a binary body, and event listeners.
(() => {
  "use strict";
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, "ravlo")) return;

  // Replaced with this run's random key before injection; callers without it are dropped.
  const KEY = "@RAVLO_INVOKE_KEY@";
  const ENDPOINT = "ravlo-ipc://localhost/";
  const encoder = new TextEncoder();
  const handlers = new Map();  // id -> { event, handler }
  let nextId = 1;
  // WebKit carries a body of a few MiB far faster per byte than one of many MiB, so bigger bodies
  // go as parts side by side, then the call names the assembled upload.
  const PART_BYTES = 4 * 1048576;
  let nextUpload = 1;

  function send(cmd, body, headers) {
    return fetch(ENDPOINT + encodeURIComponent(cmd), { method: "POST", body, headers }).catch((error) => {
      throw `IPC call ${cmd} failed: ${error && error.message ? error.message : error}`;
    });
  }

  // fetch copies each part when called, so the caller may reuse the chunks once this returns.
  function sendParts(cmd, chunks, total, kind, upload) {
    const parts = [];
    let offset = 0;
    for (const chunk of chunks) {
      for (let at = 0; at < chunk.byteLength; at += PART_BYTES) {
        const headers = {
          "Ravlo-Invoke-Key": KEY, "Ravlo-Body": kind, "Ravlo-Body-Length": String(total),
          "Ravlo-Upload": upload, "Ravlo-Part-Offset": String(offset + at),
        };
        parts.push(send(cmd, chunk.subarray(at, at + PART_BYTES), headers).then(async (response) => {
          if (!response.ok) throw JSON.parse((await response.text()) || "null") || `IPC call ${cmd} failed`;
        }));
      }
      offset += chunk.byteLength;
    }
    return Promise.allSettled(parts).then((results) => results.find((r) => r.status === "rejected"));
  }

  // The body is `chunks` joined. A body above one part goes as parts side by side, at once; the
  // call itself follows once they have arrived and `after` (if given) has succeeded, so calls keep
  // their order while the next one's body is already on its way. If `after` fails, so does the call,
  // unmade.
  async function post(cmd, chunks, kind, after) {
    let total = 0;
    for (const chunk of chunks) total += chunk.byteLength;
    // The length lets the shell read the body into one buffer of the right size.
    const headers = { "Ravlo-Invoke-Key": KEY, "Ravlo-Body": kind, "Ravlo-Body-Length": String(total) };
    let request;
    if (total > PART_BYTES || (chunks.length > 1 && total > 0)) {
      const upload = String(nextUpload++);
      const parts = sendParts(cmd, chunks, total, kind, upload);
      headers["Ravlo-Upload"] = upload;
      // When a part failed, or the call it waits for did, the shell is told to drop the upload
      // instead of making the call.
      const waited = after ? after.then(() => null, (reason) => ({ reason })) : Promise.resolve(null);
      request = Promise.all([parts, waited]).then(async ([failed, refused]) => {
        const stop = failed || refused;
        if (stop) headers["Ravlo-Upload-Drop"] = "1";
        const response = await send(cmd, new Uint8Array(0), headers);
        if (stop) throw stop.reason;
        return response;
      });
    } else if (after) {
      // The body is sent later: a copy lets the caller reuse its own at once.
      const body = chunks.length > 0 ? chunks[0].slice() : new Uint8Array(0);
      request = after.then(() => send(cmd, body, headers));
    } else {
      request = send(cmd, chunks.length > 0 ? chunks[0] : new Uint8Array(0), headers);
    }
    const response = await request;
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) {
      const buffer = await response.arrayBuffer();
      if (!response.ok) throw new TextDecoder().decode(buffer);
      return buffer;
    }
    const text = await response.text();
    let value;
    try {
      value = text.length === 0 ? null : JSON.parse(text);
    } catch (error) {
      throw `IPC call ${cmd} gave an unreadable answer`;
    }
    if (!response.ok) throw value;
    return value;
  }

  function invoke(cmd, args = {}) {
    return post(cmd, [encoder.encode(JSON.stringify(args))], "json");
  }

  function invokeJsonBytes(cmd, jsonTextBytes) {
    return post(cmd, [jsonTextBytes], "json");
  }

  // A call whose JSON text is `chunks` joined; with `after`, it is made once that promise has
  // succeeded, while its body already travels.
  function invokeJsonChunks(cmd, chunks, after) {
    return post(cmd, chunks, "json", after);
  }

  function invokeBytes(cmd, raw) {
    return post(cmd, [raw], "bytes");
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler function";
    const id = nextId++;
    handlers.set(id, { event, handler });
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return () => {
      if (!handlers.delete(id)) return Promise.resolve();
      return invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", payload === undefined ? { event } : { event, payload });
  }

  // The shell calls this through evaluate_javascript for every emitted event.
  function deliver(event, payload) {
    for (const [id, entry] of [...handlers]) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(`listener of ${event} failed`, error);
      }
    }
  }

  Object.defineProperty(window, "__ravloDeliverEvent", { value: deliver });
  Object.defineProperty(window, "ravlo", {
    value: Object.freeze({ invoke, invokeJsonBytes, invokeJsonChunks, invokeBytes, listen, emit }),
    enumerable: true,
  });
})();
