# Pictures: the stand-in only remembers where each one would come from.


class Picture(object):
    def __init__(self, path):
        self.path = path

    def __repr__(self):
        return "<Picture %s>" % self.path

    def __eq__(self, other):
        return isinstance(other, Picture) and other.path == self.path

    def __ne__(self, other):
        return not self == other


def LoadPixmap(path, desktop=None, cached=False):
    return Picture(path)
