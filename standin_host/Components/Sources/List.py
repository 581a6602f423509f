from standin.selection import Selection


class List(Selection):
    """Rows of tuples for a list element; the skin decides how they look."""

    def __init__(self, list=None, enableWrapAround=False, item_height=25, fonts=None):
        Selection.__init__(self)
        self.list = list if list is not None else []

    def entries(self):
        return self.list

    def setList(self, list):
        self.list = list
        self.setIndex(self.index)

    def getCurrent(self):
        return self.current()
