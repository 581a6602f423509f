"""Writes a tar archive with Python's tarfile, as a vendor's build script
would: run by Python 2.7 and by Python 3 alike.

    tarfile_writer.py ustar|gnu|pax < members.json > archive.tar

Each member of the JSON list has a name, a kind ("file" or "folder"), the
file's text, its mode, uid, gid, uname, gname and mtime (a float for a time
with a fraction of a second). Exit status 3, with tarfile's words on
standard error, when the format cannot hold a member."""
import io
import json
import sys
import tarfile

FORMATS = {"ustar": tarfile.USTAR_FORMAT, "gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}
TEXT = type(u"")


def native(value):
    """Python 2's str is bytes: names go to tarfile as UTF-8 there."""
    return value.encode("utf-8") if str is bytes and isinstance(value, TEXT) else value


def info_of(member):
    info = tarfile.TarInfo(native(member["name"]))
    info.type = tarfile.REGTYPE if member["kind"] == "file" else tarfile.DIRTYPE
    data = member.get("text", u"").encode("utf-8")
    info.size = len(data) if info.isreg() else 0
    info.mode = member["mode"]
    info.uid, info.gid = member["uid"], member["gid"]
    info.uname, info.gname = native(member["uname"]), native(member["gname"])
    info.mtime = member["mtime"]
    return info, data


def main():
    archive_format = FORMATS[sys.argv[1]]
    members = json.loads(sys.stdin.read())
    out = io.BytesIO()
    archive = tarfile.open(fileobj=out, mode="w", format=archive_format, encoding="utf-8")
    try:
        for member in members:
            info, data = info_of(member)
            archive.addfile(info, io.BytesIO(data) if info.isreg() else None)
        archive.close()
    except ValueError as error:
        sys.stderr.write("tarfile: %s\n" % error)
        sys.exit(3)
    output = getattr(sys.stdout, "buffer", sys.stdout)
    output.write(out.getvalue())


if __name__ == "__main__":
    main()
