# The stand-in host's own machinery: one event loop, the session, the key
# table and the plug-in menu. The modules beside this package carry the names
# plug-ins import.
