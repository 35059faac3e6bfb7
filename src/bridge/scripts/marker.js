// Marks the document as running inside the shell and creates the internals
// object that every later script hangs its members on.
(function () {
  Object.defineProperty(window, 'isVarnel', { value: true, writable: false, configurable: false, enumerable: false });
  if (!window.__VARNEL_INTERNALS__) {
    Object.defineProperty(window, '__VARNEL_INTERNALS__', {
      value: { plugins: {} },
      writable: false,
      configurable: false,
      enumerable: false,
    });
  }
})();
