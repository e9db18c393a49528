"""The tree walk the AT-SPI helper scripts share."""
import pyatspi


def find(node, role, name, showing_only=False, depth=0, hits=None):
    """The objects of that role and name under node (only those showing, if asked), in tree order."""
    hits = [] if hits is None else hits
    if node is None or depth > 60:
        return hits
    try:
        if node.getRoleName() == role and node.name == name and (
                not showing_only or node.getState().contains(pyatspi.STATE_SHOWING)):
            hits.append(node)
        for i in range(node.childCount):
            find(node.getChildAtIndex(i), role, name, showing_only, depth + 1, hits)
    except Exception:  # an object that went away while read
        pass
    return hits


def find_in_application(app_name, role, name, showing_only=False, last=False):
    """The first (or last) object of that role and name in the application of that name; None when none."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == app_name:
            hits = find(app, role, name, showing_only=showing_only)
            if hits:
                return hits[-1] if last else hits[0]
    return None
