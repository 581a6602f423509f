"""Every text that the module passed to `_` while the suites ran (the
marking translation function notes each one) must be in the catalogue
template, or no translator sees it: prints the texts missing from it.

    check_catalogue_coverage.py TEXT_LOG DriverManager.pot"""
import ast
import os
import sys

import catalogue


def main(log_path, template):
    if not os.path.isfile(log_path):
        print "no texts noted in %s: run this check together with the suites" % log_path
        return 1
    with open(log_path) as log:
        texts = set(ast.literal_eval(line) for line in log if line.strip())
    missing = sorted(texts - set(catalogue.messages(template)))
    for text in missing:
        print "not in %s: %r" % (template, text)
    print "%d texts the module translated, %d missing from the catalogue" % (len(texts), len(missing))
    print "%d passed, %d failed" % (0 if missing else 1, 1 if missing else 0)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
