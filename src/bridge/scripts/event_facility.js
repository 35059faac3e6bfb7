// Lets the page's event library stop a handler at once, before the shell
// has processed the unlisten call.
Object.defineProperty(window, '__VARNEL_EVENT_PLUGIN_INTERNALS__', {
  value: {
    unregisterListener: function (event, eventId) {
      const all = window.__internal_unstable_listeners_object_id__;
      const listeners = all && all[event];
      if (!listeners) return;
      const listener = listeners[eventId];
      if (listener) window.__VARNEL_INTERNALS__.unregisterCallback(listener.handlerId);
    },
  },
});
