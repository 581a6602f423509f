"""The opkg package format, the same bytes for the same input: an ar
archive of debian-binary, control.tar.gz and data.tar.gz, in that order.

gzip throughout (older opkg versions read nothing else); every tar member
is owned by root (0:0), carries the one given time, and the members are
sorted with no entry for "./" itself. gzip headers hold no file name and
time 0; ar members the given time, owner 0:0 and mode 644."""
import gzip
import io
import tarfile

FORMAT_VERSION = b"2.0\n"


class Member(object):
    """A folder (content and link None), a file or a symbolic link (to
    `link`) of a tar archive, by its path without the leading "./"."""

    def __init__(self, path, mode, content=None, link=None):
        self.path = path
        self.mode = mode
        self.content = content
        self.link = link

    @property
    def is_folder(self):
        return self.content is None and self.link is None


def folder(path):
    return Member(path, 0o755)


def regular_file(path, content, mode=0o644):
    return Member(path, mode, content)


def symbolic_link(path, target):
    return Member(path, 0o777, link=target)


def tar_gz(members, mtime):
    data = io.BytesIO()
    archive = tarfile.open(fileobj=data, mode="w", format=tarfile.USTAR_FORMAT)
    for info, content in sorted((tar_info(member, mtime) for member in members), key=lambda pair: pair[0].name):
        archive.addfile(info, content)
    archive.close()
    return gzipped(data.getvalue())


def tar_info(member, mtime):
    info = tarfile.TarInfo("./" + member.path + ("/" if member.is_folder else ""))
    info.mode, info.mtime = member.mode, mtime
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    if member.is_folder:
        info.type = tarfile.DIRTYPE
        return info, None
    if member.link is not None:
        info.type, info.linkname = tarfile.SYMTYPE, member.link
        return info, None
    info.size = len(member.content)
    return info, io.BytesIO(member.content)


def gzipped(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=0) as f:
        f.write(data)
    return out.getvalue()


def ar(members, mtime):
    """A System V (GNU) ar archive of (name, content) pairs, in their order."""
    out = [b"!<arch>\n"]
    for name, content in members:
        out.append(b"%-16s%-12d%-6d%-6d%-8o%-10d`\n" % (name + "/", mtime, 0, 0, 0o100644, len(content)))
        out.append(content)
        if len(content) % 2:
            out.append(b"\n")
    return b"".join(out)


def members_of(package):
    """{name: content} of the package's ar archive."""
    if not package.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, offset = {}, 8
    while offset < len(package):
        header = package[offset:offset + 60]
        name, size = header[:16].rstrip().rstrip(b"/"), int(header[48:58])
        members[name] = package[offset + 60:offset + 60 + size]
        offset += 60 + size + size % 2
    return members


def control_of(package):
    """The text of the package's control file."""
    with tarfile.open(fileobj=io.BytesIO(members_of(package)[b"control.tar.gz"]), mode="r:gz") as archive:
        return archive.extractfile("./control").read()


def control_text(fields):
    """The control file of (field, value) pairs, in their order."""
    return "".join("%s: %s\n" % (name, value) for name, value in fields)


def ipk(fields, scripts, data, mtime):
    """The package: its control fields, its maintainer scripts (name ->
    text) and the members of its data."""
    control = [regular_file("control", control_text(fields))]
    control += [regular_file(name, text, 0o755) for name, text in sorted(scripts.items())]
    return ar([("debian-binary", FORMAT_VERSION),
               ("control.tar.gz", tar_gz(control, mtime)),
               ("data.tar.gz", tar_gz(data, mtime))], mtime)
