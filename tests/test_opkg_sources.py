"""tools/opkg_sources.sh, the source of the boxes' opkg pinned by upstream
commit: taken from the peers folder when that holds an archive of the
pinned commit, otherwise fetched by git from upstream's repository, the
commit checked either way, and a failure that names both when neither has
it; a clone of this repository with nothing beside it fetches by git over
HTTP. Upstream is a repository of the test's own (served on the sandbox's
loopback), pinned in a pins file of its own."""
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import unittest

import support

sys.path.insert(0, os.path.join(support.ROOT, "tools"))
from archive_server import ArchiveServer  # noqa: E402

SCRIPT = os.path.join("tools", "opkg_sources.sh")
PINS = os.path.join("tools", "opkg_sources.pins")
VERSION = "0.2.4"
IDENTITY = {"GIT_AUTHOR_NAME": "A", "GIT_AUTHOR_EMAIL": "a@example.org", "GIT_COMMITTER_NAME": "A",
            "GIT_COMMITTER_EMAIL": "a@example.org"}


def git(folder, *arguments):
    return subprocess.check_output(["git", "-C", folder] + list(arguments), env=dict(os.environ, **IDENTITY)).strip()


def tar_of(repository, commit, version=VERSION):
    """What `git archive` makes of a commit, as the fetch writes it."""
    return subprocess.check_output(["git", "-C", repository, "archive", "--format=tar", "--prefix=opkg-%s/" % version,
                                    commit])


def digest(data):
    """Stands for an archive in a comparison: a difference shows without the whole archive."""
    return hashlib.sha256(data).hexdigest()


def write_gzipped(path, data):
    with gzip.GzipFile(path, "wb", mtime=0) as f:
        f.write(data)


def gunzipped(path):
    with gzip.open(path) as f:
        return f.read()


class Upstream(object):
    """A repository of two commits, `release` and `later` (a file changed),
    with an executable file and a link, as a source tree has them."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        git(folder, "init", "-q")
        support.write_file(os.path.join(folder, "src", "opkg.c"), "int main(void) { return 0; }\n")
        support.write_script(os.path.join(folder, "autogen.sh"), "autoreconf -fi\n")
        os.symlink("src/opkg.c", os.path.join(folder, "main.c"))
        git(folder, "add", "-A")
        git(folder, "commit", "-q", "-m", "release")
        self.release = git(folder, "rev-parse", "HEAD")
        support.write_file(os.path.join(folder, "src", "opkg.c"), "int main(void) { return 1; }\n")
        git(folder, "commit", "-q", "-a", "-m", "later")
        self.later = git(folder, "rev-parse", "HEAD")

    def tree(self, commit):
        return git(self.folder, "rev-parse", commit + "^{tree}")

    def pins(self, commit, version=VERSION):
        return "%s %s %s\n" % (version, commit, self.tree(commit))


class Fetch(object):
    """A checkout of the script alone (and its pins), a peers folder and a
    repository address; run() runs the script for VERSION."""

    def __init__(self, work, upstream, peers=None, repository=None):
        self.checkout = os.path.join(work, "checkout")
        os.makedirs(os.path.join(self.checkout, "tools"))
        shutil.copy(os.path.join(support.ROOT, SCRIPT), os.path.join(self.checkout, SCRIPT))
        support.write_file(os.path.join(self.checkout, PINS), upstream.pins(upstream.release))
        self.peers = peers or os.path.join(work, "peers")
        if not os.path.isdir(self.peers):
            os.makedirs(self.peers)
        # By default a repository that is not there: only the folder can serve.
        self.repository = repository or os.path.join(work, "no-repository")

    def archive_in_folder(self, data):
        write_gzipped(os.path.join(self.peers, "opkg-%s.tar.gz" % VERSION), data)

    def run(self):
        process = subprocess.Popen(["bash", os.path.join(self.checkout, SCRIPT), VERSION], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, DRIVERMANAGER_PEERS_DIR=self.peers,
                                                                    DRIVERMANAGER_OPKG_REPOSITORY=self.repository))
        output, errors = process.communicate()
        return process.returncode, output, errors

    def fetched(self):
        """The archive the script wrote, uncompressed."""
        return gunzipped(os.path.join(self.checkout, "build", "opkg", "sources", "opkg-%s.tar.gz" % VERSION))


class SourcesTest(unittest.TestCase):
    def setUp(self):
        self.work = support.work_folder("opkg-sources-")
        self.upstream = Upstream(os.path.join(self.work, "upstream"))

    def tearDown(self):
        shutil.rmtree(self.work)

    def fetch(self, name, **where):
        return Fetch(os.path.join(self.work, name), self.upstream, **where)

    def assertFetchedRelease(self, fetch):
        status, output, errors = fetch.run()
        self.assertEqual((0, os.path.join(fetch.checkout, "build", "opkg", "sources", "opkg-%s.tar.gz\n" % VERSION)),
                         (status, output), errors)
        self.assertEqual(digest(tar_of(self.upstream.folder, self.upstream.release)), digest(fetch.fetched()))

    def test_an_archive_of_the_pinned_commit_in_the_peers_folder_is_taken_without_git(self):
        fetch = self.fetch("folder")
        fetch.archive_in_folder(tar_of(self.upstream.folder, self.upstream.release))
        self.assertFetchedRelease(fetch)

    def test_git_fetches_the_pinned_commit_where_the_folder_has_no_archive_of_it(self):
        upstream = self.upstream
        # The later commit's files under the release's commit id: a changed file.
        relabelled = tar_of(upstream.folder, upstream.later).replace(upstream.later, upstream.release, 1)
        with support.Table(self) as table:
            for case, data in (("no archive", None), ("another commit", tar_of(upstream.folder, upstream.later)),
                               ("the files of another commit", relabelled),
                               ("no git archive", open(os.path.join(upstream.folder, "src", "opkg.c")).read())):
                with table.row(case):
                    fetch = self.fetch(case.replace(" ", "-"), repository=upstream.folder)
                    if data is not None:
                        fetch.archive_in_folder(data)
                    self.assertFetchedRelease(fetch)

    def test_neither_the_folder_nor_the_repository_fails_naming_both(self):
        fetch = self.fetch("neither", repository=self.upstream.folder)
        fetch.archive_in_folder(tar_of(self.upstream.folder, self.upstream.later))
        # A pin of a commit that neither has.
        wrong = "e" * 40
        support.write_file(os.path.join(fetch.checkout, PINS), "%s %s %s\n" % (
            VERSION, wrong, self.upstream.tree(self.upstream.release)))
        status, output, errors = fetch.run()
        self.assertEqual((1, ""), (status, output))
        self.assertIn("opkg_sources: opkg %s (commit %s) is neither in the peers folder %s (opkg-%s.tar.gz is of "
                      "commit %s) nor to be had from %s (it has no commit %s)" % (
                          VERSION, wrong, fetch.peers, VERSION, self.upstream.later, self.upstream.folder, wrong),
                      errors)
        self.assertFalse(os.path.exists(os.path.join(fetch.checkout, "build", "opkg", "sources",
                                                     "opkg-%s.tar.gz" % VERSION)))

    def test_a_repository_that_cannot_be_reached_is_named_with_gits_reason(self):
        fetch = self.fetch("unreachable", repository="http://127.0.0.1:9/opkg.git")
        status, _, errors = fetch.run()
        self.assertEqual(1, status)
        self.assertIn("(no opkg-%s.tar.gz there) nor to be had from http://127.0.0.1:9/opkg.git (git fetch failed: "
                      "fatal: unable to access 'http://127.0.0.1:9/opkg.git/': Failed to connect to 127.0.0.1 port 9"
                      % VERSION, errors)

    def test_a_clone_with_nothing_beside_it_gets_its_peers_by_git_over_http(self):
        alone = os.path.join(self.work, "alone")
        clone = os.path.join(alone, "checkout")
        subprocess.check_call(["git", "clone", "-q", support.ROOT, clone])
        support.write_file(os.path.join(clone, PINS), self.upstream.pins(self.upstream.release) +
                           self.upstream.pins(self.upstream.later, "0.9.0"))
        served = os.path.join(alone, "served", "opkg.git")
        subprocess.check_call(["git", "clone", "-q", "--bare", self.upstream.folder, served])
        git(served, "update-server-info")  # what a plain web server needs to serve a repository
        server = ArchiveServer(os.path.dirname(served)).start()
        try:
            environment = dict((name, value) for name, value in os.environ.items() if name != "DRIVERMANAGER_PEERS_DIR")
            environment["DRIVERMANAGER_OPKG_REPOSITORY"] = "http://127.0.0.1:8008/opkg.git"
            process = subprocess.Popen(["bash", os.path.join(clone, SCRIPT), VERSION, "0.9.0"], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=environment)
            output, errors = process.communicate()
        finally:
            server.stop()
        sources = os.path.join(clone, "build", "opkg", "sources")
        self.assertEqual((0, [os.path.join(sources, "opkg-%s.tar.gz" % version) for version in (VERSION, "0.9.0")]),
                         (process.returncode, output.splitlines()), errors)
        self.assertFalse(os.path.exists(os.path.join(alone, "shared")))
        self.assertIn("/opkg.git/info/refs?service=git-upload-pack", server.requests)
        self.assertEqual([digest(tar_of(self.upstream.folder, commit, version))
                          for commit, version in ((self.upstream.release, VERSION), (self.upstream.later, "0.9.0"))],
                         [digest(gunzipped(os.path.join(sources, "opkg-%s.tar.gz" % version)))
                          for version in (VERSION, "0.9.0")])


if __name__ == "__main__":
    unittest.main()
