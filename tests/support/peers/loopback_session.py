"""A python3-libtorrent session fit for loopback tests: TCP on 127.0.0.1 only, no
encryption, no DHT, local discovery or port mapping. ZARN_SEED_LISTEN ("ip:port")
moves it to another address, for a test that builds its own network namespace."""
import os

import libtorrent as lt


def loopback_session():
    return lt.session({
        "listen_interfaces": os.environ.get("ZARN_SEED_LISTEN", "127.0.0.1:0"),
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_incoming_utp": False,
        "enable_outgoing_utp": False,
        "out_enc_policy": int(lt.enc_policy.pe_disabled),
        "in_enc_policy": int(lt.enc_policy.pe_disabled),
        "allow_multiple_connections_per_ip": True,
        "alert_mask": 0,
    })
