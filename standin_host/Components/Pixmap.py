from Components.GUIComponent import GUIComponent


class Pixmap(GUIComponent):
    """A picture element; the stand-in draws none."""
