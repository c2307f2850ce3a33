// Small steps on the launcher's page shared by the end-to-end suites.
import { By } from 'selenium-webdriver';

// Both layers have started.
export const started = (driver) => driver.executeAsyncScript(function (done) {
  Promise.all([catalogReady, socialReady]).then(() => done(true), (e) => done(String(e)));
});
export const textOf = (driver, css) => driver.executeScript(
  'const el = document.querySelector(arguments[0]); return el ? el.textContent.replace(/\\s+/g, " ").trim() : null', css);
export const until = (driver, script, what, ms = 30000, ...args) =>
  driver.wait(() => driver.executeScript(script, ...args), ms, what);
export const click = async (driver, css) => driver.findElement(By.css(css)).click();
// Lets the views finish fading in; asking for frames keeps the headless display painting.
export const painted = (driver, count = 40) => driver.executeAsyncScript(function (n, done) {
  let frames = 0;
  const tick = () => { if (++frames < n) requestAnimationFrame(tick); else done(); };
  requestAnimationFrame(tick);
}, count);
// Opens the library with one game selected.
export const select = async (driver, id) => {
  await click(driver, '#titlebar [data-view="library"]');
  await click(driver, `#lib-items [data-lib="${id}"]`);
};
// The file dialogs cannot be driven: the page's own invoke answers the picker
// with a path, every other command still goes to the host.
export const answerPicker = (driver, name, file) => driver.executeScript(function (n, f) {
  const real = window.__realInvoke || invoke;
  window.__realInvoke = real;
  invoke = (cmd, args) => (cmd === n ? Promise.resolve(f) : real(cmd, args));
}, name, file);
