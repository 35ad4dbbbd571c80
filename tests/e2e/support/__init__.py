"""What the end-to-end tests share: processes, servers, peers and certificates."""
