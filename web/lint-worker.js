// Runs the lint off the page's thread: the page starts a new worker for each
// change of the pattern, so typing never waits for a report.
importScripts("qvdomain.js");

self.onmessage = async (event) => {
  await self.qvdomain.ready;
  const pattern = event.data;
  const report = self.qvdomain.lint(pattern);
  self.postMessage({ pattern, report });
};
