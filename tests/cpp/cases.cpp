/*
 * Builds two tables of tar archives in memory: one of streams that must be refused, each with the
 * expected reason, and one of streams that must pass, each with the members expected from it. The
 * builders in `archives` produce the raw bytes, and rows join header, data and end marker by plain
 * string concatenation. Small helpers supply what several rows share: a well-formed member, a path
 * of chosen depth, expected members, binary numbers and repeated reasons. Both tables are built on
 * the first call and then handed out by reference, so each caller reads the same rows. A new
 * refused row should break a single rule, or the reason it gets may come from another one.
 */
#include "cases.h"

#include "archives.h"
#include "check_runner.h"

using namespace archives;
using Kind = dm::TarMember::Kind;

namespace cases {
namespace {

// A well-formed member of 1024 bytes: a 512-byte header, then the six bytes of "driver" padded to
// a block. It has no end marker, so a row has to append `end()` itself. Rows put it before the
// faulty part to show that the check still refuses after a good member. Its name matters too: the
// rows for a repeated path, for a member inside a file and for a folder in a file's place all rely
// on "dvb.ko", so renaming it here means changing them as well.
const std::string module = file("dvb.ko", "driver");

// Gives a path of `parts` parts, counting the file name as one of them: `deep(3)` is "d/d/x.ko".
// The folders have one-letter names so that the path stays short and only its depth can be
// refused. With a limit of 32 the deepest refused path, `deep(33)`, is 68 bytes long, far below
// the length the path rule is tested with.
std::string deep(unsigned parts) {
    std::string path;
    // Starts at 1 because the file name added after the loop is the last part. For 0 and for 1 the
    // loop does not run and both give "x.ko".
    for (unsigned i = 1; i < parts; ++i) path += "d/";
    return path + "x.ko";
}

}  // namespace

// Stands outside the unnamed namespaces because cases.h declares it for other files; inside one it
// would be a different function, local to this file. A count of 0 gives an empty string, and
// callers who want a whole archive add `end()`.
std::string members(unsigned count) {
    std::string archive;
    // Empty data keeps each member to its header alone, since `padded` adds nothing to a length of
    // 0: `members(2)` is 1024 bytes. The number in the name keeps the paths distinct, as a
    // repeated one would be refused as named twice before the count of members was reached.
    for (unsigned i = 0; i < count; ++i) archive += file("m" + std::to_string(i) + ".ko", "");
    return archive;
}

namespace {

// A header whose byte above 127 makes the signed and unsigned sums differ.
Header withHighByte(const std::string& path, unsigned long long size) {
    // The size goes into the header only; the caller passes matching data to `member`, as the row
    // with size 3 and "abc" does.
    Header header(path, '0', size);
    // Overwrites two bytes of the owner name "root" and leaves "ot" behind them. The byte 0xe9
    // counts as 233 unsigned and as -23 signed, so the two sums are 256 apart. It sits in the
    // owner name rather than in the path, where a byte above 127 would be refused for a reason of
    // its own.
    header.set(265, "r\xe9");
    // The checksum is not summed yet: `block()` does that later, so the high byte is included. The
    // header still sums unsigned bytes until the caller chains `signedChecksum()`.
    return header;
}

// What the check records of a file member holding `bytes`, and of a folder.
dm::TarMember fileMember(const std::string& path, const std::string& bytes) {
    // Size and digest both come from `bytes`, so a row states the contents once and a member cut
    // short or read from the wrong offset would not match. `path` is the form expected after the
    // check has tidied it: "./a.ko" in the archive is "a.ko" here, and "a//x.ko" is "a/x.ko".
    return dm::TarMember{path, Kind::file, bytes.size(), sha256Of(bytes)};
}
// A folder has no contents, so its size is 0 and its digest is the value-initialised one, not the
// digest of an empty string that `fileMember` would compute. The path is written without its
// closing slash: the archive's "sub/" and "sub//" are both expected as "sub".
dm::TarMember folderMember(const std::string& path) { return dm::TarMember{path, Kind::folder, 0, dm::Digest{}}; }

// A number field of the binary form: GNU's base-256.
std::string base256(const std::string& bytes) { return std::string("\x80", 1) + bytes; }

// Shared by the rows for size, mode, owner id, time and device number. The text does not say which
// field was at fault, so a row should damage one field only. The owner id rows also clear the
// owner names, so that the ids are what counts.
const char* const damagedNumber = "a member header with a damaged number";
// For records whose framing is wrong: length, blank, key or closing newline. Most of these rows
// keep the count itself right, so that nothing else is at fault: "014 path=a.ko\n" really is 14
// bytes long, and only its leading zero is wrong. Changing such a literal means counting its bytes
// again, the newline included.
const char* const damagedPax = "a damaged extended header";
// Expected whichever way the path arrives: through the header's prefix, a long name or a pax
// record. In the last two the header that follows carries the harmless name "x.ko", so the refusal
// has to come from the name that replaces it.
const char* const climbs = "a member name with \"..\", which leaves the folder";
// Covers type '0' and the NUL type, and a slash from the header, a long name or a pax path. A
// prefix with an empty name belongs here too, as "sub" joined to nothing reads "sub/"; the same
// header with type '5' is a folder and passes.
const char* const endsInSlash = "a file member whose name ends in \"/\", which tars read as a folder";

}  // namespace

// Literals that contain NULs are passed with their length, because a string made from a bare
// literal ends at its first NUL. `sizeField` changes the header's bytes but not `Header::size()`,
// so `member` pads only the data it is given. Rows that damage a long name or pax header still add
// an ordinary member and `end()`, which leaves the damage as the one thing to refuse. Streams that
// merely stop too early expect "incomplete".
const std::vector<Refused>& refusedRows() {
    // Built once, on the first call, which must come after this file's globals are initialised,
    // since the rows copy `module`. Some values sit just past a limit: the owner id bytes 01 00 00
    // 00 00 make 4294967296, one more than 32 bits hold, and the time with 0x80 followed by seven
    // zero bytes is 2^63, one more than a signed 64-bit count holds. Rows using `maxMembers` and
    // `maxFolderDepth` move along with those constants.
    static const std::vector<Refused> rows = {
        {"leading NUL in a number", member(Header("x.ko", '0', 0).sizeField(std::string("\0 0000000003", 12))) + end(),
         damagedNumber},
        {"leading tab in a number", member(Header("x.ko", '0', 0).sizeField("\t0000000003")) + end(), damagedNumber},
        {"blanks only in a number", member(Header("x.ko", '0', 0).sizeField("           ")) + end(), damagedNumber},
        {"a sign in a number", member(Header("x.ko", '0', 0).sizeField("-0000000003")) + end(), damagedNumber},
        {"trailing garbage in a number", member(Header("x.ko", '0', 0).sizeField("0000000003 x")) + end(),
         damagedNumber},
        {"trailing garbage in the mode", member(Header("x.ko").field(100, 8, "0644 x")) + end(), damagedNumber},
        {"base-256 size", member(Header("x.ko").sizeField(std::string("\x80\0\0\0\0\0\0\0\0\0\0\x03", 12))) + end(),
         damagedNumber},
        {"garbage device number", member(Header("x.ko").field(329, 8, "zz")) + end(), damagedNumber},
        {"signed checksum", member(withHighByte("x.ko", 3).signedChecksum(), "abc") + end(), "a damaged member header"},
        {"wrong checksum", member(Header("x.ko").checksum("0000000\0")) + end(), "a damaged member header"},
        {"prefix path with ..", member(Header("x.ko", '0', 1).prefix(".."), "x") + end(), climbs},
        {"long name with ..", longName("a/../../x.ko") + file("x.ko", "x") + end(), climbs},
        {"pax path with ..", extended(record("path", "../x.ko")) + file("x.ko", "x") + end(), climbs},
        {"absolute path", file("/x.ko", "x") + end(), "a member name that starts at the root"},
        {"a dot inside", file("a/./x.ko", "x") + end(), "a member name with a \".\" part inside"},
        {"a control byte", file("x\n.ko", "x") + end(), "a member name with bytes other than printable ASCII"},
        {"a byte above 127", file("x\xe9.ko", "x") + end(), "a member name with bytes other than printable ASCII"},
        {"too long a part", longName(std::string(256, 'n')) + file("x.ko", "x") + end(),
         "a member name with a part longer than a name"},
        {"too long a path", longName(std::string(4097, 'n')) + file("x.ko", "x") + end(), "a member name longer than a path"},
        // Refused at its header, before a byte of it is held.
        {"a long name announcing a GiB", Header("././@LongLink", 'L', 1 << 30).oldGnu().block() + std::string(1000, 'n'),
         "a member name longer than a path"},
        {"a long name of no bytes", member(Header("././@LongLink", 'L', 0).oldGnu()) + file("x.ko", "x") + end(),
         "an empty long name"},
        {"a long name of its NUL alone", member(Header("././@LongLink", 'L', 1).oldGnu()) + file("x.ko", "x") + end(),
         "an empty long name"},
        {"depth beyond the limit", longName(deep(dm::maxFolderDepth + 1)) + file("x.ko", "x") + end(),
         "a member nested too deep"},
        {"one zero block inside", module + std::string(blockSize, '\0') + file("evil.ko", "e") + end(),
         "a lone zero block inside the archive"},
        {"a header cut short", module + Header("x.ko").block().substr(0, 300), "incomplete"},
        {"a header cut short after a zero block", module + std::string(blockSize, '\0') + Header("x.ko").block().substr(0, 300),
         "incomplete"},
        {"data cut short", module + Header("x.ko", '0', 1000).block() + std::string(600, 'x'), "incomplete"},
        {"no end marker", module, "incomplete"},
        {"pax sparse key", extended(record("GNU.sparse.size", "4096")) + file("x.ko", "x") + end(), "a sparse file member"},
        {"pax size", extended(record("size", "512")) + file("x.ko", "x") + end(),
         "an extended header that sets a member's size"},
        {"sparse member", member(Header("x.ko", 'S')) + end(), "a sparse file member"},
        {"members beyond the count", members(dm::maxMembers + 1) + end(), "more members than a driver package has"},
        {"regular name ending in /", member(Header("sub/", '0', 512)) + file("s1.ko", "1") + end(), endsInSlash},
        {"NUL type ending in /", member(Header("sub/", '\0', 0)) + end(), endsInSlash},
        {"long name ending in /", longName("sub/") + member(Header("sub", '0', 0)) + end(), endsInSlash},
        {"pax path ending in /", extended(record("path", "sub/")) + member(Header("sub", '0', 0)) + end(), endsInSlash},
        {"a regular member naming its folder", file(".", "x") + end(), "a file member that names the folder it unpacks into"},
        {"pax two blanks after the length", extended("13  size=512\n") + file("x.ko", "x") + end(), damagedPax},
        {"pax blank and tab after the length", extended("13 \tsize=512\n") + file("x.ko", "x") + end(), damagedPax},
        {"pax leading zero in the length", extended("014 path=a.ko\n") + file("x.ko", "x") + end(), damagedPax},
        {"pax length past the header", extended("99 path=a.ko\n") + file("x.ko", "x") + end(), damagedPax},
        {"pax record without newline", extended("13 path=a.ko.") + file("x.ko", "x") + end(), damagedPax},
        {"pax key with a blank", extended("14 pa th=a.ko\n") + file("x.ko", "x") + end(), damagedPax},
        {"pax NUL in a value", extended(record("path", std::string("a.ko\0b", 6))) + file("x.ko", "x") + end(), damagedPax},
        {"pax bytes after the records", extended(record("path", "a.ko") + "x") + file("x.ko", "x") + end(), damagedPax},
        {"pax unknown key", extended(record("GNU.dumpdir", "Ya.ko")) + file("x.ko", "x") + end(),
         "an extended header key that the tars read differently"},
        {"pax uid with a sign", extended(record("uid", "-1")) + file("x.ko", "x") + end(),
         "an extended header with a damaged owner id"},
        {"pax gid beyond gid_t", extended(record("gid", "4294967296")) + file("x.ko", "x") + end(),
         "an extended header with a damaged owner id"},
        {"pax uid with blanks", extended(record("uid", " 3")) + file("x.ko", "x") + end(),
         "an extended header with a damaged owner id"},
        {"pax extended attribute", extended(record("SCHILY.xattr.user.mime", "x")) + file("x.ko", "x") + end(),
         "an extended attribute or ACL record, which GNU tar alone sets"},
        {"pax ACL", extended(record("SCHILY.acl.access", "user::rwx")) + file("x.ko", "x") + end(),
         "an extended attribute or ACL record, which GNU tar alone sets"},
        {"uid of blanks alone", member(Header("x.ko").withoutOwnerNames().field(108, 8, "        ")) + end(), damagedNumber},
        {"uid of a NUL, then blanks", member(Header("x.ko").withoutOwnerNames().field(108, 8, std::string("\0       ", 8))) + end(),
         damagedNumber},
        {"base-256 uid beyond uid_t", member(Header("x.ko").withoutOwnerNames().field(108, 8, base256(std::string("\0\0\x01\0\0\0\0", 7)))) + end(),
         damagedNumber},
        {"negative base-256 uid", member(Header("x.ko").withoutOwnerNames().field(108, 8, std::string(8, '\xff'))) + end(), damagedNumber},
        {"base-256 of another first byte", member(Header("x.ko").withoutOwnerNames().field(108, 8, std::string("\x81\0\0\0\0\0\0\0", 8))) + end(),
         damagedNumber},
        {"base-256 mtime beyond time_t", member(Header("x.ko").field(136, 12, base256(std::string("\0\0\0\x80\0\0\0\0\0\0\0", 11)))) + end(),
         damagedNumber},
        {"blanks only in the mtime", member(Header("x.ko").field(136, 12, std::string(12, ' '))) + end(), damagedNumber},
        {"pax damaged time", extended(record("mtime", "12x")) + file("x.ko", "x") + end(),
         "an extended header with a damaged time"},
        {"pax header too large", extended(record("comment", std::string(17 << 10, 'c'))) + file("x.ko", "x") + end(),
         "an extended header larger than any path needs"},
        {"global header", extended(record("path", "evil.ko"), 'g') + module + end(),
         "a global extended header, which the tars read differently"},
        {"old GNU magic with prefix bytes", member(Header("x.ko", '0', 1).oldGnu().prefix("pre"), "x") + end(),
         "prefix bytes in an old GNU header"},
        {"no magic", member(Header("x.ko", '0', 1).magic(std::string(8, '\0')), "x") + end(),
         "a member header of a format the tars read differently"},
        {"ustar magic, other version", member(Header("x.ko", '0', 1).magic(std::string("ustar\0  ", 8)), "x") + end(),
         "a member header of a format the tars read differently"},
        {"link name on a regular member", member(Header("x.ko").linkName("/etc/passwd")) + end(),
         "a link name on a member that is not a link"},
        {"pax linkpath on a regular member", extended(record("linkpath", "/etc/passwd")) + member(Header("x.ko")) + end(),
         "a link name on a member that is not a link"},
        {"long link name", member(Header("././@LongLink", 'K', 12).oldGnu(), "/etc/passwd") + member(Header("x.ko")) + end(),
         "a long link name on a member that is not a link"},
        {"hard link member", member(Header("x.ko", '1').linkName("dvb.ko")) + end(), "a hard link member"},
        {"symbolic link member", member(Header("x.ko", '2').linkName("/etc")) + end(), "a symbolic link member"},
        {"two long names", longName("a.ko") + longName("b.ko") + file("x.ko", "x") + end(), "two long names for one member"},
        {"two pax headers", extended(record("mtime", "1")) + extended(record("path", "b.ko")) + file("x.ko", "x") + end(),
         "two extended headers for one member"},
        {"two pax paths", extended(record("path", "a.ko") + record("path", "b.ko")) + file("x.ko", "x") + end(),
         "two paths for one member"},
        {"long name and pax path", longName("a.ko") + extended(record("path", "b.ko")) + file("x.ko", "x") + end(),
         "a long name and an extended header's path for one member"},
        {"pax header without its member", module + extended(record("path", "b.ko")) + end(),
         "an extended header without its member"},
        {"long name with bytes after its NUL",
         member(Header("././@LongLink", 'L', 8).oldGnu(), std::string("a.ko\0xy\0", 8)) + file("x.ko", "x") + end(),
         "a damaged long name"},
        {"a member without a name", member(Header("")) + end(), "a member without a name"},
        {"a file named by its prefix alone", member(Header("").prefix("sub")) + end(), endsInSlash},
        {"a folder with contents", member(Header("sub", '5', 512)) + module + end(), "a folder member with contents"},
        {"a path named twice", module + module + end(), "a member named twice"},
        {"a member inside a file", module + file("dvb.ko/x.ko", "x") + end(), "a member inside a file member"},
        {"a folder where a file was", module + folder("dvb.ko") + end(), "a member named twice"},
        {"too much after the end", module + end() + std::string(2 << 20, '\0'),
         "more data after the archive's end than any record holds"},
    };
    // The table lives until the program exits, so callers may keep references to rows. `why` and
    // `rule` are plain pointers to literals: compare them by their characters, as `==` between two
    // such pointers compares addresses.
    return rows;
}

// Expected members stand in archive order. The unpack folder itself, "./", is not listed, and a
// folder that is only implied by a path is not either: "x/y/a.ko" followed by "x/" expects the
// file and "x", but no "x/y". A long name or pax path replaces the header's name, and a pax path
// also drops its prefix.
const std::vector<Accepted>& acceptedRows() {
    // Several rows are the near side of a refused one: an owner id of 4294967295 passes where one
    // more is refused, and `deep(maxFolderDepth)` passes where one more part is refused. A single
    // zero block passes as the last thing in the stream, but not with a member after it. The
    // binary id 2d c6 c0 is 45 * 65536 + 198 * 256 + 192 = 3000000. Where a second member follows,
    // it shows that the first one's size was read correctly, since a wrong size would shift where
    // the next header is looked for.
    static const std::vector<Accepted> rows = {
        {"files and folders", folder("sub/") + file("sub/a.ko", "abc") + file("b.ko", "") + end(),
         {folderMember("sub"), fileMember("sub/a.ko", "abc"), fileMember("b.ko", "")}},
        {"a folder without a slash", folder("sub") + end(), {folderMember("sub")}},
        {"leading ./ and the root", folder("./") + file("./a.ko", "a") + end(), {fileMember("a.ko", "a")}},
        {"implied folders, named later", file("x/y/a.ko", "a") + folder("x/") + end(),
         {fileMember("x/y/a.ko", "a"), folderMember("x")}},
        {"NUL type", member(Header("a.ko", '\0', 2), "ab") + end(), {fileMember("a.ko", "ab")}},
        {"POSIX prefix", member(Header("a.ko", '0', 1).prefix("pre/fix"), "a") + end(), {fileMember("pre/fix/a.ko", "a")}},
        {"old GNU magic", member(Header("a.ko", '0', 1).oldGnu(), "a") + end(), {fileMember("a.ko", "a")}},
        {"long name", longName(std::string(150, 'n') + ".ko") + file(std::string(100, 'n'), "a") + end(),
         {fileMember(std::string(150, 'n') + ".ko", "a")}},
        {"pax path and times", extended(record("path", "p/a.ko") + record("mtime", "1419264000.5")) + file("a.ko", "a") + end(),
         {fileMember("p/a.ko", "a")}},
        {"pax path over a prefix", extended(record("path", "a.ko")) + member(Header("b.ko", '0', 1).prefix("pre"), "a") + end(),
         {fileMember("a.ko", "a")}},
        {"depth at the limit", longName(deep(dm::maxFolderDepth)) + file("x", "") + end(),
         {fileMember(deep(dm::maxFolderDepth), "")}},
        {"leading blanks in numbers", member(Header("a.ko", '0', 0).sizeField("          1 "), "a") + end(),
         {fileMember("a.ko", "a")}},
        {"one zero block at the very end", file("a.ko", "a") + std::string(blockSize, '\0'), {fileMember("a.ko", "a")}},
        {"empty device numbers", member(Header("a.ko", '0', 1).field(329, 16, ""), "a") + end(), {fileMember("a.ko", "a")}},
        // The paths the tars make of doubled slashes.
        {"a doubled slash", file("a//x.ko", "x") + end(), {fileMember("a/x.ko", "x")}},
        {"a folder's doubled slashes", folder("sub//") + file(".//sub//b.ko", "b") + end(),
         {folderMember("sub"), fileMember("sub/b.ko", "b")}},
        {"a prefix ending in a slash", member(Header("a.ko", '0', 1).prefix("pre/"), "a") + end(), {fileMember("pre/a.ko", "a")}},
        {"a folder named by its prefix alone", member(Header("", '5').prefix("sub")) + file("sub/a.ko", "a") + end(),
         {folderMember("sub"), fileMember("sub/a.ko", "a")}},
        // Owners and times in every form the tars take: read as anything
        // else (a uid as the size, say), the members come out otherwise.
        {"base-256 uid and gid (3000000)",
         member(Header("a.ko", '0', 5).withoutOwnerNames().field(108, 8, base256(std::string("\0\0\0\0\x2d\xc6\xc0", 7)))
                    .field(116, 8, base256(std::string("\0\0\0\0\x2d\xc6\xc0", 7))), "abcde") + file("b.ko", "b") + end(),
         {fileMember("a.ko", "abcde"), fileMember("b.ko", "b")}},
        {"base-256 uid at uid_t's top", member(Header("a.ko", '0', 1).withoutOwnerNames().field(108, 8, base256(std::string("\0\0\0\xff\xff\xff\xff", 7))), "a") + end(),
         {fileMember("a.ko", "a")}},
        {"base-256 times, before 1970 and after", member(Header("a.ko", '0', 1).field(136, 12, std::string(12, '\xff')), "a") +
         member(Header("b.ko", '0', 1).field(136, 12, base256(std::string("\0\0\0\0\0\0\0\x01\0\0\0", 11))), "b") + end(),
         {fileMember("a.ko", "a"), fileMember("b.ko", "b")}},
        {"octal ids filling their fields", member(Header("a.ko", '0', 1).withoutOwnerNames().field(108, 8, "13344300").field(116, 8, "13344300"), "a") + end(),
         {fileMember("a.ko", "a")}},
        {"empty ids and time", member(Header("a.ko", '0', 1).withoutOwnerNames().field(108, 8, "").field(116, 8, "").field(136, 12, ""), "a") + end(),
         {fileMember("a.ko", "a")}},
        {"blank-padded empty ids and time",
         member(Header("a.ko", '0', 1).withoutOwnerNames().field(108, 8, "      ").field(116, 8, std::string("\0      ", 8)).field(136, 12, "     "), "a") +
             end(),
         {fileMember("a.ko", "a")}},
        {"base-256 device numbers", member(Header("a.ko", '0', 1).field(329, 8, base256(std::string(6, '\0') + "\x01"))
                                               .field(337, 8, base256(std::string(6, '\0') + "\x03")), "a") + end(),
         {fileMember("a.ko", "a")}},
        {"pax owners", extended(record("uid", "3000000") + record("gid", "3000000") +
                                record("uname", "svc-build@engineering.example.local") + record("gname", "b\xc3\xa4" "cker")) +
                           file("a.ko", "a") + end(),
         {fileMember("a.ko", "a")}},
        {"a pax uname that reads as a path", extended(record("uname", "u.ko")) + file("a.ko", "a") + end(),
         {fileMember("a.ko", "a")}},
        {"pax comment and charsets", extended(record("comment", "built by CI") + record("charset", "ISO-IR 10646 2000 UTF-8") +
                                              record("hdrcharset", "ISO-IR 10646 2000 UTF-8")) +
                                         file("a.ko", "a") + end(),
         {fileMember("a.ko", "a")}},
        {"pax sub-second times", extended(record("mtime", "1419264000.123456789") + record("atime", "1419264000.1") +
                                          record("ctime", "1419264000")) +
                                     file("a.ko", "a") + end(),
         {fileMember("a.ko", "a")}},
        {"owner names not ASCII", member(Header("a.ko", '0', 1).field(265, 32, "b\xc3\xa4" "cker").field(297, 32, "b\xc3\xa4" "cker"), "a") +
                                      end(),
         {fileMember("a.ko", "a")}},
    };
    // Owners, times, comments and device numbers appear in the archives but not in the expected
    // members, which hold only path, kind, size and digest. Those rows therefore test that such
    // fields are accepted and do not disturb the rest: with the uname "u.ko" the path must still
    // come out as "a.ko".
    return rows;
}

}  // namespace cases
