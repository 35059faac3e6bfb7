// Runs the page handlers of one event for the listener ids the shell chose.
Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
  value: function (eventData, ids) {
    const all = window.__internal_unstable_listeners_object_id__;
    const listeners = (all && all[eventData.event]) || Object.create(null);
    for (const id of ids) {
      const listener = listeners[id];
      if (listener) {
        eventData.id = id;
        window.__VARNEL_INTERNALS__.runCallback(listener.handlerId, eventData);
      }
    }
  },
});
