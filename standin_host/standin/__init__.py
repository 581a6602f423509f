# The stand-in host's own machinery: one event loop, the session and the key
# table. The modules beside this package carry the names plug-ins import.
