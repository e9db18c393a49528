class x:
    name = "Torrent Site"
    url = "https://x"
    def search(self, what, cat):
        pass
