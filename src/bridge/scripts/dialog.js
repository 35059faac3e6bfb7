// The page's alert goes through the shell's native message dialog. It
// returns at once: the page does not wait for the dialog, and a page that
// may not call the dialog facility simply sees nothing happen.
(function () {
  var internals = window.__VARNEL_INTERNALS__;
  if (!internals || typeof internals.invoke !== 'function') return;

  window.alert = function (message) {
    internals.invoke('plugin:dialog|message', { message: String(message) }).catch(function () {});
  };

  // confirm cannot block the page; it answers with a promise. There is no
  // confirm command, so the call is refused unless a permission set grants
  // one.
  window.confirm = function (message) {
    return internals.invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();
