import { Screen, mount } from "../shell";

function NotFound() {
  return (
    <Screen>
      <h1>Page not found</h1>
      <p>This address doesn’t exist. Check that it starts with our real domain or .onion address.</p>
      <a class="button" href="/">Go to sign in</a>
    </Screen>
  );
}

mount(<NotFound />);
