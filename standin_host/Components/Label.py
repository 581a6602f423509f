from Components.GUIComponent import GUIComponent


class Label(GUIComponent):
    def __init__(self, text=""):
        self.text = text

    def setText(self, text):
        self.text = text

    def getText(self):
        return self.text
