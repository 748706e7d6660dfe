from src.pricing import gross_price, net_price


def test_round_trip():
    assert net_price(gross_price(10.0)) == 10.0
