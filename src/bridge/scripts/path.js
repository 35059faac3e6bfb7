// The path facility's constants: the separator and list delimiter of the
// rules the shell reads and writes paths with, which are those of the
// host's file system.
(function () {
  var internals = window.__VARNEL_INTERNALS__;
  if (!internals || !internals.plugins) return;
  Object.defineProperty(internals.plugins, 'path', {
    value: Object.freeze({ sep: __VARNEL_TEMPLATE_sep__, delimiter: __VARNEL_TEMPLATE_delimiter__ }),
    enumerable: true,
  });
})();
