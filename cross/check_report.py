"""The report the cross checks share: per file a summary line and its
problems, then how many files passed."""


def report(paths, check):
    """Prints check(path) -> (summary, problems) for each path and the
    count; returns the exit status, 1 when any file has a problem."""
    failed = 0
    for path in paths:
        summary, problems = check(path)
        print("%s: %s" % (path, summary))
        for problem in problems:
            print(problem)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(paths) - failed, failed))
    return 1 if failed else 0
