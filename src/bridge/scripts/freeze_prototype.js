// Keeps page code (and anything it loads) from patching the base prototype
// that the bridge's own objects inherit from.
Object.freeze(Object.prototype);
