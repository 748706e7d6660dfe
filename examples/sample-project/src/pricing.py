"""Prices of a small shop."""

TAX_RATE = 0.2


def net_price(gross):
    """The price without tax."""
    return round(gross / (1 + TAX_RATE), 2)


def gross_price(net):
    """The price with tax."""
    return round(net * (1 + TAX_RATE), 2)


def legacy_price(net):
    """Kept for an old report nobody runs any more."""
    return net * 1.19
