#!/usr/bin/env python3
"""Builds a package feed for the package manager's tests.

usage: mkfeed.py FEED.json OUTDIR [--sign SECKEY]

FEED.json is a JSON object {"packages": [...]}; each package is an object of
control fields ("Package", "Version", "Architecture", "Depends", ...) and
these build keys:
  files       {path: content}    regular files of the data archive
  modes       {path: octal text} file modes (default 0644, 0755 under bin/)
  symlinks    {path: target}     symbolic links
  hardlinks   {path: target}     hard links to an earlier member
  conffiles   [path]             listed in "conffiles" as /path
  scripts     {name: text}       maintainer scripts (preinst, postinst, ...)
  raw_members [{"name", "type": "file"|"dir"|"symlink", "content"|"target"}]
              members added verbatim (for hostile archives)
  outer       "ar" (default) or "tgz"
  compression "gz" (default) or "xz" for the inner archives
  index       false: build the file but leave it out of the index
  index_extra {field: value} extra or overriding index fields
"""
import gzip
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile

BUILD_KEYS = {"files", "modes", "symlinks", "hardlinks", "conffiles", "scripts",
              "raw_members", "outer", "compression", "index", "index_extra"}


def tar_bytes(members, compression):
    buf = io.BytesIO()
    mode = "w:xz" if compression == "xz" else "w:gz"
    with tarfile.open(fileobj=buf, mode=mode, format=tarfile.GNU_FORMAT) as t:
        for info, data in members:
            t.addfile(info, io.BytesIO(data) if data is not None else None)
    return buf.getvalue()


def entry(name, kind, data=b"", target="", mode=None):
    info = tarfile.TarInfo(name)
    info.mtime = 1700000000
    info.uname = info.gname = "root"
    if kind == "dir":
        info.type = tarfile.DIRTYPE
        info.mode = mode or 0o755
        return info, None
    if kind == "symlink":
        info.type = tarfile.SYMTYPE
        info.linkname = target
        info.mode = 0o777
        return info, None
    if kind == "hardlink":
        info.type = tarfile.LNKTYPE
        info.linkname = target
        info.mode = mode or 0o644
        return info, None
    info.size = len(data)
    info.mode = mode if mode is not None else 0o644
    return info, data


def data_members(p):
    out = [entry("./", "dir")]
    dirs = set()

    def add_dirs(path):
        parts = path.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in dirs:
                dirs.add(d)
                out.append(entry("./" + d + "/", "dir"))

    modes = p.get("modes", {})
    for path, content in p.get("files", {}).items():
        add_dirs(path)
        mode = int(modes[path], 8) if path in modes else (0o755 if "/bin/" in "/" + path else 0o644)
        out.append(entry("./" + path, "file", content.encode(), mode=mode))
    for path, target in p.get("symlinks", {}).items():
        add_dirs(path)
        out.append(entry("./" + path, "symlink", target=target))
    for path, target in p.get("hardlinks", {}).items():
        add_dirs(path)
        out.append(entry("./" + path, "hardlink", target="./" + target))
    for m in p.get("raw_members", []):
        kind = m.get("type", "file")
        out.append(entry(m["name"], kind, m.get("content", "").encode(), m.get("target", "")))
    return out


def control_text(p):
    fields = {k: v for k, v in p.items() if k not in BUILD_KEYS}
    fields.setdefault("Architecture", "all")
    lines = []
    for k, v in fields.items():
        if k == "Description":
            v = str(v).replace("\n", "\n ")
        lines.append("%s: %s" % (k, v))
    return "\n".join(lines) + "\n"


def ar_bytes(members):
    out = [b"!<arch>\n"]
    for name, data in members:
        hdr = "%-16s%-12d%-6d%-6d%-8o%-10d`\n" % (name + "/", 1700000000, 0, 0, 0o100644, len(data))
        out.append(hdr.encode())
        out.append(data)
        if len(data) % 2:
            out.append(b"\n")
    return b"".join(out)


def build_package(p, outdir):
    comp = p.get("compression", "gz")
    ctl = [entry("./", "dir"), entry("./control", "file", control_text(p).encode())]
    if p.get("conffiles"):
        text = "".join("/%s\n" % c.lstrip("/") for c in p["conffiles"])
        ctl.append(entry("./conffiles", "file", text.encode()))
    for name, text in p.get("scripts", {}).items():
        ctl.append(entry("./" + name, "file", text.encode(), mode=0o755))
    control_tar = tar_bytes(ctl, comp)
    data_tar = tar_bytes(data_members(p), comp)
    ext = "xz" if comp == "xz" else "gz"
    members = [("debian-binary", b"2.0\n"),
               ("control.tar." + ext, control_tar),
               ("data.tar." + ext, data_tar)]
    if p.get("outer", "ar") == "tgz":
        body = tar_bytes([entry("./" + n, "file", d) for n, d in members], "gz")
    else:
        body = ar_bytes(members)
    fname = "%s_%s_%s.ipk" % (p["Package"], p["Version"], p.get("Architecture", "all"))
    with open(os.path.join(outdir, fname), "wb") as f:
        f.write(body)
    return fname, body


def main():
    args = sys.argv[1:]
    seckey = None
    if "--sign" in args:
        i = args.index("--sign")
        seckey = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    feed = json.load(open(args[0]))
    outdir = args[1]
    os.makedirs(outdir, exist_ok=True)
    stanzas = []
    for p in feed["packages"]:
        fname, body = build_package(p, outdir)
        if p.get("index", True) is False:
            continue
        fields = {k: v for k, v in p.items() if k not in BUILD_KEYS}
        fields.setdefault("Architecture", "all")
        fields["Filename"] = fname
        fields["Size"] = str(len(body))
        fields["SHA256sum"] = hashlib.sha256(body).hexdigest()
        fields.update(p.get("index_extra", {}))
        stanzas.append("".join("%s: %s\n" % (k, str(v).replace("\n", "\n ")) for k, v in fields.items()))
    index = "\n".join(stanzas).encode()
    with open(os.path.join(outdir, "Packages"), "wb") as f:
        f.write(index)
    with open(os.path.join(outdir, "Packages.gz"), "wb") as f:
        f.write(gzip.compress(index, mtime=0))
    if seckey:
        subprocess.check_call(["signify-openbsd", "-S", "-s", seckey,
                               "-m", os.path.join(outdir, "Packages"),
                               "-x", os.path.join(outdir, "Packages.sig")])
    return 0


if __name__ == "__main__":
    sys.exit(main())
