# Skins are the host's business; the stand-in draws every screen the same way.
loaded = []


def loadSkin(name, scope=None):
    loaded.append(name)
