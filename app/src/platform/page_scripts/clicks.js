// Tells the application of each real click in the document (a right click too, which opens the
// context menu), first of all the document's listeners, so that no handler of the page can keep
// it from being told. A page can neither remove these listeners nor make an event of its own
// count as trusted. The script evaluates to a function that the web extension calls with its
// native clicked(), before any page script.
(function (clicked) {
  const report = function (event) {
    if (event.isTrusted) clicked();
  };
  window.addEventListener("click", report, true);
  window.addEventListener("contextmenu", report, true);
})
