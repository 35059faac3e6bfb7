// Sends one call message to the shell. The HTTP transport (a POST to the
// private "ipc" host) is tried first; when the engine or the page's content
// security policy refuses it, the document switches for good to the message
// channel (window.ipc.postMessage).
(function () {
  const invokeKey = __VARNEL_TEMPLATE_invoke_key__;
  const osName = __VARNEL_TEMPLATE_os_name__;
  const fetchChannelDataCommand = __VARNEL_TEMPLATE_fetch_channel_data_command__;
  const internals = window.__VARNEL_INTERNALS__;
  let customProtocolIpcFailed = false;

  function isRawBytes(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
  }

  function jsonReplacer(_key, value) {
    if (value instanceof Map) return Object.fromEntries(value.entries());
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === 'object' && typeof value.__VARNEL_TO_IPC_KEY__ === 'function') {
      return value.__VARNEL_TO_IPC_KEY__();
    }
    return value;
  }

  function toBytes(payload) {
    if (payload instanceof ArrayBuffer) return new Uint8Array(payload);
    if (ArrayBuffer.isView(payload)) return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    return Uint8Array.from(payload);
  }

  // One encoding for both transports: raw bytes stay raw over HTTP.
  function encodePayload(payload) {
    if (isRawBytes(payload)) return { contentType: 'application/octet-stream', data: toBytes(payload) };
    return { contentType: 'application/json', data: JSON.stringify(payload, jsonReplacer) };
  }

  function decodeAnswer(response) {
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0].trim();
    if (contentType === 'application/json') return response.json();
    if (contentType === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  const invokeKeyField = ',"__VARNEL_INVOKE_KEY__":' + JSON.stringify(invokeKey);

  // A value as JSON.stringify(value, jsonReplacer) writes it; the replacer
  // is called for every key it meets, so values it cannot change are
  // written without it.
  function toJson(value) {
    return typeof value === 'object' && value !== null ? JSON.stringify(value, jsonReplacer) : JSON.stringify(value);
  }

  // `,"name":json`, or nothing for a value JSON cannot write (undefined, a
  // function), which JSON.stringify leaves out of an object too.
  function field(name, json) {
    return json === undefined ? '' : ',"' + name + '":' + json;
  }

  // The message's text is put together field by field: only the payload and
  // the options can hold values the replacer changes, and running it over
  // the envelope's own fields was most of its cost.
  function sendOverMessageChannel(message) {
    const { cmd, callback, error, payload, options } = message;
    const merged =
      options === undefined || options === null
        ? '{"customProtocolIpcBlocked":' + customProtocolIpcFailed + '}'
        : toJson(Object.assign({}, options, { customProtocolIpcBlocked: customProtocolIpcFailed }));
    const fields =
      field('cmd', toJson(cmd)) +
      field('callback', toJson(callback)) +
      field('error', toJson(error)) +
      field('options', merged) +
      field('payload', toJson(isRawBytes(payload) ? Array.from(toBytes(payload)) : payload)) +
      invokeKeyField;
    window.ipc.postMessage('{' + fields.slice(1) + '}');
  }

  function postMessage(message) {
    if (customProtocolIpcFailed) {
      sendOverMessageChannel(message);
      return;
    }
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = encodePayload(payload);
    const ours = {
      'Content-Type': contentType,
      'Varnel-Callback': String(callback),
      'Varnel-Error': String(error),
      'Varnel-Invoke-Key': invokeKey,
    };
    // A plain object unless the call brings headers of its own, which ours
    // then replace by name, whatever their case.
    let headers = ours;
    if (options && options.headers) {
      headers = new Headers(options.headers);
      for (const name in ours) headers.set(name, ours[name]);
    }
    fetch(internals.convertFileSrc(cmd, 'ipc'), { method: 'POST', body: data, headers }).then(
      (response) => {
        const kind = response.headers.get('Varnel-Response');
        // The shell dropped the call (a wrong invoke key): no callback runs,
        // as when a message is dropped.
        if (response.status === 204 && kind === null) return;
        const id = kind === 'ok' ? callback : error;
        decodeAnswer(response).then(
          (value) => internals.runCallback(id, value),
          (reason) => internals.runCallback(error, String(reason)),
        );
      },
      (reason) => {
        console.warn('[varnel] the custom-protocol IPC transport failed, using the message channel instead:', reason);
        customProtocolIpcFailed = true;
        sendOverMessageChannel(message);
      },
    );
  }

  Object.defineProperty(internals, 'postMessage', { value: postMessage });
  Object.defineProperty(internals, 'osName', { value: osName });
  Object.defineProperty(internals, 'fetchChannelDataCommand', { value: fetchChannelDataCommand });
})();
