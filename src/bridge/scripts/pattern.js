// The IPC pattern, deep-frozen so that page code cannot switch it.
(function () {
  function deepFreeze(value) {
    for (const name of Object.getOwnPropertyNames(value)) {
      const member = value[name];
      if (member !== null && typeof member === 'object') deepFreeze(member);
    }
    return Object.freeze(value);
  }
  Object.defineProperty(window.__VARNEL_INTERNALS__, '__VARNEL_PATTERN__', {
    value: deepFreeze(__VARNEL_TEMPLATE_pattern__),
  });
})();
