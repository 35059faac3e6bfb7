#!/usr/bin/env bash
# Installs what is missing, builds the program in its demo flavour (with the
# demo web application and the page API module it imports) and starts it:
# the demo web application on 127.0.0.1 stands in for the product's web
# origin, and a loopback HTTPS server offers it an update. Without a display
# the demo runs under Xvfb, saves a screenshot of the update prompt and
# accepts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target varnel varnel_demo
exec /usr/bin/python3 demo/run_demo.py --program build/linux/demo/varnel_demo \
  --webapp build/linux/demo/webapp --build build/linux/demo --out build/linux/demo
