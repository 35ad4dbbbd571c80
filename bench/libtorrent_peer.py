"""libtorrent as a program, so that it can be measured like one.

usage: libtorrent_peer.py seed|leech TORRENT FOLDER HOST PORT
"""

import sys

import libtorrent as lt

role, torrent, folder, host, port = sys.argv[1:]
session = lt.session(
    {
        "listen_interfaces": f"{host}:{port}",
        "outgoing_interfaces": host,
        "alert_mask": lt.alert.category_t.status_notification,
        "allow_multiple_connections_per_ip": True,
        "stop_tracker_timeout": 0,
        **{f"enable_{x}": False for x in "dht lsd upnp natpmp outgoing_utp incoming_utp".split()},
    }
)
params = lt.add_torrent_params()
params.ti = lt.torrent_info(torrent)
params.save_path = folder
params.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
handle = session.add_torrent(params)

while not handle.status().is_seeding:
    session.wait_for_alert(100)
    session.pop_alerts()
print("complete", flush=True)
while role == "seed":
    session.wait_for_alert(1000)
    session.pop_alerts()
