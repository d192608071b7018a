// In the page's world: makes permission queries agree with the shell's
// answers to requests. The engine reports a refused geolocation, camera or
// microphone as "prompt" (so that a page cannot tell a refusal from a question
// not yet asked), and notifications likewise in a frame of another origin than
// the window's, which it never lets ask; the shell refuses those requests all
// at once, and the query says so.
(function () {
  if (!self.Permissions || !Permissions.prototype.query) return;
  const query = Permissions.prototype.query;
  const define = Object.defineProperty;
  let foreignFrame = false;
  try { foreignFrame = top.location.origin !== location.origin; } catch (e) { foreignFrame = true; }
  const refused = foreignFrame ? ['geolocation', 'camera', 'microphone', 'notifications']
                               : ['geolocation', 'camera', 'microphone'];
  Permissions.prototype.query = function (descriptor) {
    const name = descriptor && descriptor.name;
    return query.apply(this, arguments).then(function (status) {
      if (refused.indexOf(name) >= 0 && status.state === 'prompt') define(status, 'state', {value: 'denied'});
      return status;
    });
  };
})();
