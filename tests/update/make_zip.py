#!/usr/bin/env python3
"""Writes a ZIP archive for the installer tests.

make_zip.py OUT ENTRY...; an ENTRY is "file:NAME=CONTENT" (stored),
"deflate:NAME=CONTENT" (compressed),
"link:NAME=TARGET" (a Unix symlink entry) or "dir:NAME".
"""

import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for spec in sys.argv[2:]:
        kind, _, rest = spec.partition(":")
        name, _, value = rest.partition("=")
        if kind == "file":
            archive.writestr(name, value)
        elif kind == "deflate":
            archive.writestr(name, value, zipfile.ZIP_DEFLATED)
        elif kind == "dir":
            archive.writestr(zipfile.ZipInfo(name.rstrip("/") + "/"), "")
        elif kind == "link":
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            archive.writestr(info, value)
        else:
            sys.exit("unknown entry kind: " + kind)
