class GUIComponent(object):
    """Base of the elements a screen shows."""
