# The cursor of a list element, shared by the list kinds of the stand-in.


class Selection(object):
    page_size = 10

    def __init__(self):
        self.index = 0

    def entries(self):
        raise NotImplementedError

    def count(self):
        return len(self.entries())

    def current(self):
        entries = self.entries()
        return entries[self.index] if 0 <= self.index < len(entries) else None

    def setIndex(self, index):
        self.index = max(0, min(index, self.count() - 1))

    def moveBy(self, step):
        self.setIndex(self.index + step)

    def up(self):
        self.moveBy(-1)

    def down(self):
        self.moveBy(1)

    def pageUp(self):
        self.moveBy(-self.page_size)

    def pageDown(self):
        self.moveBy(self.page_size)
