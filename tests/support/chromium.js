// Debian's chromium, headless, for the page tests. The flags keep it off the
// network (this machine reaches none) and out of first-run work; launch()
// gives it a fresh temporary profile of its own.
'use strict';

const { chromium } = require('playwright-core');

const executablePath = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';

function launchChromium() {
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
  });
}

module.exports = { launchChromium };
