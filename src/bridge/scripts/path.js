// The path facility's constants. The shell reads and writes paths with
// Windows rules, so pages split and join with these, whatever the host.
(function () {
  var internals = window.__VARNEL_INTERNALS__;
  if (!internals || !internals.plugins) return;
  Object.defineProperty(internals.plugins, 'path', {
    value: Object.freeze({ sep: "\\", delimiter: ";" }),
    enumerable: true,
  });
})();
