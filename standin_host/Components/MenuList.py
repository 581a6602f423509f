from Components.GUIComponent import GUIComponent
from standin.selection import Selection


class MenuList(GUIComponent, Selection):
    def __init__(self, list, enableWrapAround=False, content=None):
        Selection.__init__(self)
        self.list = list

    def entries(self):
        return self.list

    def getCurrent(self):
        return self.current()

    def setList(self, list):
        self.list = list
        self.setIndex(self.index)
