#!/usr/bin/env python3
"""Makes what the demo's update server publishes, into OUT:

  varnel-VERSION-x64-setup.exe   the package
  varnel-VERSION-x64-setup.exe.minisig   its minisign signature (prehashed)
  latest.json                    the manifest announcing VERSION

The Linux program's update client asks for the platforms
"windows-x86_64-nsis" and then "windows-x86_64", and its hand-off takes
only what a Windows installer starts with: "MZ" (an NSIS installer), the
compound-file mark (an MSI package) or a ZIP archive of one of these. So the
package is a small stand-in that starts with "MZ" and says what it is; on
Linux the hand-off writes it out but cannot start it.

Usage: make_update.py --version V --key KEY --pub PUB --minisign PATH
                      --base-url URL --out DIR
"""

import datetime
import json
import os
import sys

# The shared helpers; no bytecode cache is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "support"))
from varnel_testing import required_options, sign_update  # noqa: E402


def main():
    args = required_options("--version", "--key", "--pub", "--minisign", "--base-url", "--out")

    os.makedirs(args.out, exist_ok=True)
    name = "varnel-%s-x64-setup.exe" % args.version
    package = os.path.join(args.out, name)
    with open(package, "wb") as f:
        f.write(b"MZ\r\nVarnel %s, the demo's update package. The update client takes it for an NSIS installer "
                b"by its first two bytes; it is no program.\r\n" % args.version.encode())
    signature_text = sign_update(args.minisign, args.key, args.pub, package,
                                 "file:%s version:%s" % (name, args.version))
    entry = {"url": "%s/%s" % (args.base_url, name), "signature": signature_text}
    manifest = {
        "version": args.version,
        "notes": "The demo's update: served from 127.0.0.1, signed with the demo key.",
        "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat(),
        "platforms": {"windows-x86_64-nsis": entry, "windows-x86_64": entry},
    }
    # Written last and whole: its presence says the rest is complete.
    temp = os.path.join(args.out, "latest.json.part")
    with open(temp, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    os.replace(temp, os.path.join(args.out, "latest.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
