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
  // Where the page's process has our extension, it leaves here a function that writes a body's
  // bytes to a private socket of the shell: far faster than fetch carries many MiB. Taken before
  // any page script runs, it is reachable only from this script; without it, bodies take fetch.
  const ROAD = "@RAVLO_FRAME_ROAD@";
  const pending = typeof window[ROAD + "Pending"] === "function" ? window[ROAD + "Pending"] : null;
  const sendPart = typeof window[ROAD] === "function" && pending !== null ? window[ROAD] : null;
  delete window[ROAD];
  delete window[ROAD + "Pending"];
  // The shell delivers this page's calls in the order they take their places here, whatever order
  // their requests arrive in. The page name tells this document's calls from a previous one's.
  const PAGE = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, "0")).join("");
  let nextPlace = 1;
  const takePlace = () => `${PAGE}/${nextPlace++}`;
  // Script on the page may stand in for fetch; a place whose request it kept from the shell is
  // given up through the fetch of the page's start, so the calls after it are not held.
  const shellFetch = window.fetch.bind(window);

  function send(cmd, body, headers) {
    const url = ENDPOINT + encodeURIComponent(cmd);
    const place = headers["Ravlo-Call-Order"];
    const giveUp = () => {
      const skip = { "Ravlo-Invoke-Key": KEY, "Ravlo-Call-Order": place, "Ravlo-Call-Skip": "1" };
      shellFetch(url, { method: "POST", body: new Uint8Array(0), headers: skip }).catch(() => {});
    };
    let request;
    try {
      request = fetch(url, { method: "POST", body, headers });
    } catch (error) {
      request = Promise.reject(error);
    }
    return request.then(
      (response) => {
        // The shell's answers carry the request's address; one made on the page has none.
        if (place && !response.url.startsWith(ENDPOINT)) giveUp();
        return response;
      },
      (error) => {
        if (place) giveUp();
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

  // Hands the body to the extension, whose thread writes it to the socket meanwhile. Gives the
  // page's number that the call names with its upload, or 0 when the body has to go through fetch.
  function handOver(chunks, total, kind, upload) {
    if (sendPart === null || !chunks.every((c) => c instanceof Uint8Array || c instanceof Uint8ClampedArray)) return 0;
    let page = 0;
    let offset = 0;
    for (const chunk of chunks) {
      if (chunk.byteLength > 0) {
        const sent = sendPart(upload, offset, total, kind === "bytes", chunk);
        // A socket that broke mid-body is closed, and the shell drops what came of it.
        if (!sent || (page !== 0 && sent !== page)) return 0;
        page = sent;
      }
      offset += chunk.byteLength;
    }
    return page;
  }

  // Settles once the extension has written every byte handed to it: only then does a call naming
  // them go, so that the shell finds them on its socket, and only then may they change.
  function written() {
    return new Promise((resolve) => {
      const check = () => (pending() === 0 ? resolve(undefined) : setTimeout(check, 1));
      check();
    });
  }

  // The body is `chunks` joined. A body above one part goes as parts side by side, at once; the
  // call itself follows once they have arrived and `after` (if given) has succeeded. The call takes
  // its place in the order when it is made: at once, or once `after` has succeeded, so the shell
  // never holds it for a call that waits on its answer. If `after` fails, so does the call, unmade.
  async function post(cmd, chunks, kind, after) {
    let total = 0;
    for (const chunk of chunks) {
      if (!ArrayBuffer.isView(chunk)) throw `IPC call ${cmd} failed: its body must be byte arrays`;
      total += chunk.byteLength;
    }
    // The length lets the shell read the body into one buffer of the right size.
    const headers = { "Ravlo-Invoke-Key": KEY, "Ravlo-Body": kind, "Ravlo-Body-Length": String(total) };
    const placed = () => ({ ...headers, "Ravlo-Call-Order": takePlace() });
    let request;
    if (total > PART_BYTES || (chunks.length > 1 && total > 0)) {
      const upload = nextUpload++;
      headers["Ravlo-Upload"] = String(upload);
      const page = handOver(chunks, total, kind, upload);
      if (page) headers["Ravlo-Upload-Page"] = String(page);
      const final = after ? null : placed();
      const parts = page ? written() : sendParts(cmd, chunks, total, kind, String(upload));
      // When a part failed, or the call it waits for did, the shell is told to drop the upload
      // (and to give up the call's place, if it has one) instead of making the call.
      const waited = after ? after.then(() => ({ headers: placed() }), (reason) => ({ reason })) : null;
      request = Promise.all([parts, waited]).then(async ([failed, made]) => {
        const callHeaders = final || made.headers || { ...headers };
        const stop = failed || (made && !made.headers ? made : null);
        if (stop) callHeaders["Ravlo-Upload-Drop"] = "1";
        const response = await send(cmd, new Uint8Array(0), callHeaders);
        if (stop) throw stop.reason;
        return response;
      });
    } else if (after) {
      // The body is sent later: a copy lets the caller reuse its own at once.
      const body = chunks.length > 0 ? chunks[0].slice() : new Uint8Array(0);
      request = after.then(() => send(cmd, body, placed()));
    } else {
      request = send(cmd, chunks.length > 0 ? chunks[0] : new Uint8Array(0), placed());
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
