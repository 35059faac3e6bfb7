// The web application's side of the shell, written against the typed page
// API (@varnel/api). Outside the shell (a plain browser tab) the module
// says so with an Error of its own; inside it, a remote page like this one
// gets the shell's refusals as Errors.
import { app, isVarnel, updater } from '@varnel/api';

const bridge = document.getElementById('bridge');
const button = document.getElementById('update');
const bar = document.getElementById('progress');
const status = document.getElementById('update-status');

function refused(element, error) {
  element.className = 'refused';
  element.textContent = error instanceof Error ? error.message : String(error);
}

async function showVersion() {
  if (!isVarnel()) {
    bridge.textContent = 'No bridge: this page is not running inside Varnel.';
    return;
  }
  try {
    bridge.textContent = 'Running in Varnel ' + (await app.getVersion());
  } catch (error) {
    refused(bridge, error);
  }
}

// Check, then download and install with progress. On success the shell
// ends itself and the installer takes over, so the promise never settles.
async function updateFromPage() {
  status.className = '';
  status.textContent = 'Checking…';
  const update = await updater.check();
  if (update === null) {
    status.textContent = 'Varnel is up to date.';
    return;
  }
  status.textContent = `Version ${update.version} is available (you have ${update.currentVersion}).`;
  let total = 0;
  let received = 0;
  await update.downloadAndInstall((progress) => {
    switch (progress.event) {
      case 'Started':
        total = progress.data.contentLength ?? 0;
        break;
      case 'Progress':
        received += progress.data.chunkLength;
        if (total > 0) bar.value = received / total;
        status.textContent = `Downloading ${update.version}: ${received} of ${total || '?'} bytes`;
        break;
      case 'Finished':
        status.textContent = 'Downloaded; checking the signature…';
        break;
    }
  });
}

button.addEventListener('click', () => {
  updateFromPage().catch((error) => refused(status, error));
});
showVersion();
