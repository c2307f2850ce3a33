// How the social layer extends base operations.

// Operations the social layer extends, in one place.
const EXTENDED = ['owns', 'released', 'renderLibrary', 'openGame', 'play', 'show'];
const extensions = Object.fromEntries(EXTENDED.map((name) => [name, []]));

// Feeds a result (or the value a promise settles to) to the next step.
function chainResult(result, step) {
  return result && typeof result.then === 'function' ? result.then(step) : step(result);
}

// What an extension leaves as the result: its own answer, or the one it was
// given when that answer is (or settles to) undefined.
function keepUnlessGiven(previous, next) {
  return chainResult(next, (v) => (v === undefined ? previous : v));
}

// Declares the base form of an extended operation. The returned function is
// the one every caller uses: the base runs first, then each extension in
// registration order as ext(resultSoFar, ...args). An extension that returns
// undefined, or a promise of undefined, keeps the result it was given; async
// bases chain their extensions after they settle.
function extensible(name, base) {
  const list = extensions[name];
  if (!list) throw new Error('not an extended operation: ' + name);
  return (...args) => {
    let result = base(...args);
    for (const ext of list) {
      result = chainResult(result, (r) => keepUnlessGiven(r, ext(r, ...args)));
    }
    return result;
  };
}

function extend(name, ext) {
  const list = extensions[name];
  if (!list) throw new Error('not an extended operation: ' + name);
  list.push(ext);
}
