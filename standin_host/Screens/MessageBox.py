from Components.ActionMap import ActionMap
from Components.Label import Label
from Components.MenuList import MenuList
from Screens.Screen import Screen


class MessageBox(Screen):
    TYPE_YESNO = 0
    TYPE_INFO = 1
    TYPE_WARNING = 2
    TYPE_ERROR = 3

    def __init__(self, session, text, type=TYPE_YESNO, timeout=-1, close_on_any_key=False, default=True,
                 enable_input=True, msgBoxID=None, picon=None, simple=False, list=None, timeout_default=None):
        Screen.__init__(self, session)
        self.text = text
        self.type = type
        self["text"] = Label(text)
        if type == self.TYPE_YESNO:
            self["list"] = MenuList([("yes", True), ("no", False)])
            self["list"].setIndex(0 if default else 1)
        self["actions"] = ActionMap(["MsgBoxActions", "DirectionActions"], {
            "ok": self.ok,
            "cancel": self.cancel,
            "up": self.up,
            "down": self.down,
            "left": self.up,
            "right": self.down,
        }, -1)

    def isQuestion(self):
        return self.type == self.TYPE_YESNO

    def ok(self):
        self.close(self["list"].getCurrent()[1] if self.isQuestion() else True)

    def cancel(self):
        self.close(False)

    def up(self):
        if self.isQuestion():
            self["list"].up()

    def down(self):
        if self.isQuestion():
            self["list"].down()
