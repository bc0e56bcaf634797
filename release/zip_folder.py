"""Zips a folder the same way every time: entries sorted, the folder's name as their top
folder, every date SOURCE_DATE_EPOCH's, fixed permissions, no owner or extra fields."""
import os
import sys
import time
import zipfile

folder, archive = sys.argv[1], sys.argv[2]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
top = os.path.basename(os.path.normpath(folder))
with zipfile.ZipFile(archive, "w") as out:
    for name in sorted(os.listdir(folder)):
        entry = zipfile.ZipInfo(f"{top}/{name}", date_time=stamp)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 3
        mode = 0o755 if name.endswith(".exe") else 0o644
        entry.external_attr = (0o100000 | mode) << 16
        with open(os.path.join(folder, name), "rb") as source:
            out.writestr(entry, source.read(), compresslevel=9)
